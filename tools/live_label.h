#pragma once

#include <QEvent>
#include <QLabel>

#include <functional>
#include <utility>

namespace kvnt::tools {

// A status line made of words in the shown language: they are made again on a language change, so the
// line that stands follows a switch. Words that quote a file or a peer are made from what was kept.
class LiveLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setWords(std::function<QString()> words) {
        m_words = std::move(words);
        setText(m_words ? m_words() : QString());
    }
    void clearWords() { setWords(nullptr); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange && m_words) setText(m_words());
        QLabel::changeEvent(event);
    }

private:
    std::function<QString()> m_words;
};

} // namespace kvnt::tools
