#ifndef SILENTINPUT_H
#define SILENTINPUT_H

#include <mutex>

#include <termios.h>

// Standard input's echo turned off while a password is typed, and back on
// afterwards, also when the program ends meanwhile. Only on a terminal.
class SilentInput
{
public:
    SilentInput();
    ~SilentInput();
    SilentInput(const SilentInput &) = delete;
    SilentInput &operator=(const SilentInput &) = delete;

    bool isTerminal() const { return m_terminal; }
    // False when standard input is no terminal: nothing can be typed unseen.
    bool silence();
    void restore();

private:
    std::mutex m_mutex;
    bool m_terminal = false;
    bool m_silenced = false;
    termios m_saved{};
};

#endif // SILENTINPUT_H
