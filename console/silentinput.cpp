/*
 * Turns off standard input's echo for a typed password and puts back the saved settings on restore
 * or destruction; off a terminal it does nothing.
 */
#include "silentinput.h"

#include <unistd.h>

SilentInput::SilentInput()
    : m_terminal(::isatty(STDIN_FILENO) == 1)
{
}

SilentInput::~SilentInput()
{
    restore();
}

bool SilentInput::silence()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_terminal)
        return false;
    if (m_silenced)
        return true;
    if (::tcgetattr(STDIN_FILENO, &m_saved) != 0)
        return false;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor leaves the prompt line when Enter is pressed.
    quiet.c_lflag |= ECHONL;
    m_silenced = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    return m_silenced;
}

void SilentInput::restore()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_silenced)
        return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    m_silenced = false;
}
