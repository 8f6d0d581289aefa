#pragma once

// The whole program with every tool, as main.cpp joins them, on a fake line whose meter holds fixed
// registers: a known state for the language tests and the screenshots.
#include <QByteArray>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <vector>

#include "control/controller.h"
#include "control/globals.h"
#include "control/program.h"
#include "tests/fakes/fake_serial_port.h"
#include "tests/fakes/manual_timer.h"
#include "tests/fakes/memory_store.h"
#include "tests/protocol/support.h"
#include "tools/language.h"
#include "tools/tools.h"
#include "window/main_window.h"

namespace kvnt::tools::testing {

// A battery at 82 %, discharging at 2.150 A: registers 0..34 as a meter at address 1 gives them.
inline const std::vector<std::uint16_t> kBatteryRegisters = {
    1,   0, 0x2203, 1286, 2150, 253,   2765, 820, 1234, 1000, 144, 8200, 150,  105, 500, 0,     600, 0,
    600, 0, 30,     60,   50,   32768, 500,  0,   0,    2,    0,   0,    1274, 150, 105, 32768, 12,
};

// What the fake meter does with the next read.
enum class Answer { Good, DamagedCrc, Exception, Silent };

class ProgramHarness {
public:
    // `system` is the locale 跟随系统 follows; `savedLanguage` the saved choice, if any.
    explicit ProgramHarness(const QLocale& system, const char* savedLanguage = nullptr)
        : m_oldConfigHome(qgetenv("XDG_CONFIG_HOME")) {
        // The battery view keeps its history under the configuration folder: a temporary one here.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        control::initGlobals(m_globals);
        control::ProgramParts parts;
        auto store = std::make_unique<kvnt::testing::MemoryStore>();
        if (savedLanguage) store->setText(kLanguageKey, savedLanguage);
        auto port = std::make_unique<kvnt::testing::FakeSerialPort>();
        port->setResponder([this](std::span<const std::uint8_t> request) {
            Bytes heard = m_echoing ? Bytes(request.begin(), request.end()) : Bytes();
            const Bytes answered = answer(request);
            heard.insert(heard.end(), answered.begin(), answered.end());
            return heard;
        });
        m_port = port.get();
        parts.store = std::move(store);
        parts.port = std::move(port);
        parts.writeBackTimer = std::make_unique<kvnt::testing::ManualTimer>();
        parts.refreshTimer = std::make_unique<kvnt::testing::ManualTimer>();
        parts.pause = [](std::chrono::milliseconds, std::function<void()> then) { then(); };
        program = std::make_unique<control::Program>(m_globals, std::move(parts));
        if (!program->start(control::makeMainWindow)) return;
        tools = &installTools(program->window(), program->lineWatch(), program->store());
        tools->joinController(program->controller(), program->lineWatch());
        tools->addProgramTools(*program, system);
        window().widgets().deviceId->setCurrentIndex(1);
        program->show();
    }
    ~ProgramHarness() {
        if (program) program->finish(0);
        if (m_oldConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    }
    ProgramHarness(const ProgramHarness&) = delete;
    ProgramHarness& operator=(const ProgramHarness&) = delete;

    window::MainWindow& window() { return program->window(); }
    kvnt::testing::FakeSerialPort& port() { return *m_port; }
    std::vector<std::uint16_t>& registers() { return m_registers; }
    // The next reads get these answers, in order; after them every read is answered well.
    void answerNext(std::initializer_list<Answer> answers) { m_answers.insert(m_answers.end(), answers); }
    // An adapter that hears itself: every request comes back before the meter's answer.
    void setEchoing(bool on) { m_echoing = on; }

    void connect() { QTest::mouseClick(window().widgets().connectButton, Qt::LeftButton); }
    // Clicks 手动读取数据 and waits until the watch has seen the exchange end.
    bool read() {
        QSignalSpy ended(&program->lineWatch(), &control::LineWatch::exchangeEnded);
        QTest::mouseClick(window().widgets().readButton, Qt::LeftButton);
        return ended.wait(3000);
    }

    std::unique_ptr<control::Program> program;
    Tools* tools = nullptr;

private:
    using Bytes = protocol::testing::Bytes;

    Bytes answer(std::span<const std::uint8_t> request) {
        if (request.size() != 8 || request[0] != 1) return {};
        if (request[1] == 0x06) {
            m_registers.at(std::size_t(request[2] << 8 | request[3])) =
                std::uint16_t(request[4] << 8 | request[5]);
            return Bytes(request.begin(), request.end());
        }
        if (request[1] != 0x03) return {};
        const Answer next = m_answers.empty() ? Answer::Good : m_answers.front();
        if (!m_answers.empty()) m_answers.pop_front();
        const std::size_t start = std::size_t(request[2] << 8 | request[3]);
        const std::size_t count = std::size_t(request[4] << 8 | request[5]);
        if (start + count > m_registers.size()) return protocol::testing::exceptionReply(1, 0x03, 0x02);
        // As many registers as asked: a tool reads fewer than the list's 35.
        Bytes reply{1, 0x03, std::uint8_t(2 * count)};
        for (std::size_t n = start; n < start + count; ++n) {
            reply.push_back(std::uint8_t(m_registers[n] >> 8));
            reply.push_back(std::uint8_t(m_registers[n] & 0xFF));
        }
        reply.resize(reply.size() + 2);
        protocol::testing::reseal(reply);
        switch (next) {
        case Answer::Good:
            return reply;
        case Answer::DamagedCrc:
            reply.back() ^= 0x01; // one flipped bit in the CRC
            return reply;
        case Answer::Exception:
            return protocol::testing::exceptionReply(1, 0x03, 0x02);
        case Answer::Silent:
            return {};
        }
        return reply;
    }

    QByteArray m_oldConfigHome;
    QTemporaryDir m_config;
    control::Globals m_globals;
    kvnt::testing::FakeSerialPort* m_port = nullptr;
    std::vector<std::uint16_t> m_registers = kBatteryRegisters;
    std::deque<Answer> m_answers;
    bool m_echoing = false;
};

} // namespace kvnt::tools::testing
