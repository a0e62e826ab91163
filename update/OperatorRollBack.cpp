/*
 * Rolls the server back to an older signed archive lying beside it: checks that the archive's
 * verified statement names the same version as its file name, writes the installer from the
 * built-in resource, runs it in the foreground in the server's folder and passes on its exit code.
 */
#include "update/OperatorRollBack.h"

#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "installer/Installer.h"
#include "installer/ReleaseStatement.h"
#include "installer/UpdatePayload.h"
#include "update/SelfUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int RunAndWait(const QString& program, const QStringList& arguments, const QString& folder)
{
    QList<QByteArray> args{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        args.append(QFile::encodeName(argument));
    // argv points into the buffers of args, which stay alive until execv.
    std::vector<char*> argv;
    for (QByteArray& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray workFolder = QFile::encodeName(folder);
    const pid_t child = ::fork();
    if (child < 0)
        throw PellixError(QStringLiteral("Unable to start %1").arg(program));
    // The child runs only chdir and execv, which takes a path with no PATH search; either failing
    // exits with 127.
    if (child == 0) {
        if (::chdir(workFolder.constData()) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; a child ended by a signal counts as exit
    // code 1.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int RollBackTo(const QString& archiveName)
{
    // /proc/self/exe resolved canonically gives the real executable even when started through a
    // link; folder keeps a trailing slash.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString exe = self.canonicalFilePath();
    const QString folder = QFileInfo(exe).absolutePath() + QLatin1Char('/');
    const QString serverName = QFileInfo(exe).fileName();
    try {
        if (archiveName.contains(QLatin1Char('/')) || !QFileInfo(folder + archiveName).isFile())
            throw PellixError(QStringLiteral("no archive %1 in %2 (give the file name of an archive beside the server)")
                                  .arg(archiveName, folder));
        const ReleaseStatement statement = ReadSignedStatement(folder + archiveName);
        // With server "srv" and statement version "2.3" only the name "srv.2.3.zip" is accepted.
        if (archiveName != serverName + QLatin1Char('.') + statement.version + QLatin1String(".zip"))
            throw PellixError(QStringLiteral("its release statement is for version %1").arg(statement.version));
        const QString installer = folder + QLatin1String(InstallerFileName);
        WriteFileAtomically(installer, UpdateInstallerResource());
        QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::fprintf(stderr, "Pellix: rolling back to %s (release %llu)\n", statement.version.toLocal8Bit().constData(),
                     static_cast<unsigned long long>(statement.release));
        const int code = RunAndWait(installer, {QLatin1String(RollBackSwitch), serverName, archiveName}, folder);
        std::fprintf(stderr, "Pellix: roll-back %s\n", code == 0 ? "done" : "failed (see pellix.log)");
        return code;
    } catch (const PellixError& error) {
        std::fprintf(stderr, "Pellix: roll-back refused : %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
}
