/*
 * Sets the web console's password from the command line. One line is read from stdin, or two with
 * echo off when stdin is a terminal. Its length is checked in bytes, and its salted hash is saved
 * into cdset.ini in the executable's folder. Any PellixError is printed and gives exit code 1.
 */
#include "app/WebPasswordCommand.h"

#include "common/PellixError.h"
#include "web/PasswordHash.h"
#include "web/WebSettings.h"

#include <QString>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t MinPasswordLength = 8;

std::string executableFolder()
{
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the string; one byte less
    // than the buffer is requested.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw PellixError(QStringLiteral("cannot find the executable's folder"));
    std::string folder(self, size_t(length));
    // The trailing slash is kept, so "cdset.ini" can be appended directly.
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

// One line from stdin, without its line end; echo off while a terminal types it.
std::string readLine(const char* prompt)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
        if (line.size() <= size_t(webpassword::MaxPasswordBytes))
            line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

} // namespace

int RunWebPasswordCommand()
{
    try {
        const std::string password = readLine("웹 콘솔 비밀번호: ");
        // Lengths count bytes, so a character encoded in several bytes counts as several.
        if (password.size() < MinPasswordLength || password.size() > size_t(webpassword::MaxPasswordBytes)) {
            std::fprintf(stderr, "Pellix: the web password must have %zu to %d bytes; nothing was changed\n",
                         MinPasswordLength, webpassword::MaxPasswordBytes);
            return 1;
        }
        // Piped input supplies one line only, so the confirmation is asked for only on a terminal.
        if (::isatty(STDIN_FILENO) && readLine("한 번 더: ") != password) {
            std::fprintf(stderr, "Pellix: the two passwords differ; nothing was changed\n");
            return 1;
        }
        const QString cdset = QString::fromStdString(executableFolder()) + QStringLiteral("cdset.ini");
        SaveWebPasswordHash(cdset, webpassword::hashPassword(QByteArray::fromStdString(password)));
        std::fprintf(stderr, "Pellix: the web console's password is stored (as a salted hash) in %s\n",
                     cdset.toLocal8Bit().constData());
        return 0;
    } catch (const PellixError& error) {
        std::fprintf(stderr, "Pellix: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
}
