#!/usr/bin/python3
"""The battery page in Debian's Chromium, headless, through chromium-driver.

kvnt serve runs on kvnt-sim (started by the test that runs this); this script drives the browser, changes
the simulator through its control FIFO, and exits non-zero with the reason on standard error.

usage: page_check.py URL CONTROL_FIFO LANGUAGE PROFILE_DIR [SCREENSHOT]
With PAGE_CHECK_TOKEN set (kvnt serve --allow-writes with that token), it also writes through the form;
PAGE_CHECK_IDS names the meters polled, in order (default 1).
"""
import json
import os
import signal
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

url, control, language, profile = sys.argv[1:5]
screenshot = sys.argv[5] if len(sys.argv) > 5 else None
WAIT = 30  # seconds; generous, for a loaded machine

EXPECTED = {
    # What each language shows for the designed labels and the link's states.
    'en': {'voltage': 'Voltage', 'answering': 'answering', 'not-answering': 'not answering'},
    'zh': {'voltage': '电压', 'answering': '应答中', 'not-answering': '无应答'},
}[language]
accept = 'zh-CN,zh' if language == 'zh' else 'en-US,en'


def out_of_time(number, frame):
    raise TimeoutError('the check ran out of time')


# Well inside the test's own limit, so that the browser is always closed by quit() below.
signal.signal(signal.SIGALRM, out_of_time)
signal.alarm(150)


def fail(message):
    sys.stderr.write('page_check (' + language + '): ' + message + '\n')
    sys.exit(1)


def tell_simulator(command):
    with open(control, 'w') as fifo:
        fifo.write(command + '\n')


options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for argument in ['--headless=new', '--no-sandbox', '--disable-gpu', '--user-data-dir=' + profile,
                 '--lang=' + accept.split(',')[0],
                 # A phone's width: the page must fit it.
                 '--window-size=480,1200',
                 '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--disable-extensions',
                 '--disable-default-apps', '--metrics-recording-only', '--disable-domain-reliability']:
    options.add_argument(argument)
options.add_experimental_option('prefs', {'intl.accept_languages': accept})
options.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
try:
    wait = WebDriverWait(driver, WAIT, poll_frequency=0.05)
    driver.get(url)

    def text_of(selector):
        elements = driver.find_elements(By.CSS_SELECTOR, selector)
        return elements[0].text if elements else ''

    def state():
        return driver.execute_script(
            "const b = document.querySelector('[data-id=\"1\"] [data-field=\"link\"]');"
            "return b ? b.dataset.state : '';")

    # The simulator's 12.34 V, as kvnt read it.
    wait.until(lambda d: text_of('[data-id="1"] [data-field="voltage"]') == '12.34 V')
    if EXPECTED['voltage'] not in text_of('[data-id="1"] .values'):
        fail('no "' + EXPECTED['voltage'] + '" label: ' + text_of('[data-id="1"] .values'))
    wait.until(lambda d: text_of('[data-id="1"] [data-field="link"]') == EXPECTED['answering'])
    # One card per meter polled, each with its own values.
    ids = os.environ.get('PAGE_CHECK_IDS', '1').split(',')
    wait.until(lambda d: [c.get_attribute('data-id') for c in d.find_elements(By.CSS_SELECTOR, '.card')] == ids)
    for other in ids[1:]:
        wait.until(lambda d: text_of('[data-id="' + other + '"] [data-field="link"]') == EXPECTED['answering'])
        if not text_of('[data-id="' + other + '"] [data-field="voltage"]').endswith(' V'):
            fail('no voltage on the card of meter ' + other)

    # A new value within 2 s of the simulator's change.
    tell_simulator('set 3=1300')
    changed = time.monotonic()
    wait.until(lambda d: text_of('[data-id="1"] [data-field="voltage"]') == '13.00 V')
    took = time.monotonic() - changed
    if took > 2.0:
        fail('the new voltage took %.2f s to show' % took)

    # The trend draws its points: some of the canvas is painted.
    wait.until(lambda d: int(d.execute_script(
        "return document.querySelector('[data-id=\"1\"] canvas').dataset.points || 0")) >= 3)
    painted = driver.execute_script(
        "const c = document.querySelector('[data-id=\"1\"] canvas');"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n;")
    if painted < 200:
        fail('the trend shows next to nothing (%d pixels painted)' % painted)

    # The meter goes away: the state says so, and the age grows.
    tell_simulator('silent')
    wait.until(lambda d: state() == 'not-answering')
    if text_of('[data-id="1"] [data-field="link"]') != EXPECTED['not-answering']:
        fail('state shown as ' + text_of('[data-id="1"] [data-field="link"]'))
    first_age = text_of('[data-id="1"] [data-field="age"]')
    wait.until(lambda d: text_of('[data-id="1"] [data-field="age"]') != first_age)
    if 'stale' not in driver.find_element(By.CSS_SELECTOR, '[data-id="1"] [data-field="age"]').get_attribute('class'):
        fail('the age of values from a meter that does not answer is not marked')
    # It comes back, with a new value.
    tell_simulator('set 3=1250')
    tell_simulator('answer')
    wait.until(lambda d: state() == 'answering')
    wait.until(lambda d: text_of('[data-id="1"] [data-field="voltage"]') == '12.50 V')
    if 'stale' in driver.find_element(By.CSS_SELECTOR, '[data-id="1"] [data-field="age"]').get_attribute('class'):
        fail('fresh values still marked as old')

    overflow = driver.execute_script('return document.documentElement.scrollWidth - window.innerWidth')
    if overflow > 0:
        fail('the page is %d px wider than a phone\'s screen' % overflow)
    if screenshot:
        driver.save_screenshot(screenshot)

    token = os.environ.get('PAGE_CHECK_TOKEN')
    if token:
        wait.until(lambda d: d.find_element(By.ID, 'settings').is_displayed())

        def write(register, value):
            Select(driver.find_element(By.ID, 'write-register')).select_by_value(register)
            field = driver.find_element(By.ID, 'write-value')
            field.clear()
            field.send_keys(value)
            secret = driver.find_element(By.ID, 'write-token')
            secret.clear()
            secret.send_keys(token)
            driver.execute_script("document.getElementById('write-result').textContent = ''")
            driver.find_element(By.CSS_SELECTOR, '#write-form button[type=submit]').click()
            wait.until(lambda d: d.find_element(By.ID, 'write-result').text not in ('', 'writing…'))
            return driver.find_element(By.ID, 'write-result').text

        # Zeroing the current (25) is guarded: the box shows, and left unticked the write is refused.
        Select(driver.find_element(By.ID, 'write-register')).select_by_value('25')
        if not driver.find_element(By.ID, 'write-confirm-row').is_displayed():
            fail('no confirmation box for a guarded register')
        answer = write('25', '1')
        if 'confirm' not in answer:
            fail('an unconfirmed guarded write was not refused: ' + answer)
        answer = write('9', '120.0')
        if 'written and read back' not in answer:
            fail('the capacity was not written: ' + answer)

    # No console errors, and no request for anything but the page's own host.
    errors = [e for e in driver.get_log('browser') if e['level'] == 'SEVERE']
    if errors:
        fail('console errors: ' + json.dumps(errors))
    origin = url.rstrip('/')
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        if message.get('method') == 'Network.requestWillBeSent':
            requested = message['params']['request']['url']
            # The browser's own pages (its new tab before the page is opened) fetch nothing from a network.
            if requested.split(':')[0] in ('chrome', 'about', 'data', 'blob', 'devtools', 'chrome-untrusted'):
                continue
            if not requested.startswith(origin + '/'):
                fail('a request left the host: ' + requested)
finally:
    driver.quit()
