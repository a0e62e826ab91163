#include "service/CappedTcpSocket.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

qint64 CappedTcpSocket::writeData(const char* data, qint64 length)
{
    if (overflowed_)
        return length;   // the connection is being closed: nothing more is kept for it
    const qint64 taken = QTcpSocket::writeData(data, length);
    if (taken > 0)
        written_ += taken;
    if (bytesToWrite() > cap_) {
        // Our buffer holds what the system has not taken yet; give it the
        // chance first, so that a client that reads is never cut off.
        flush();
        if (bytesToWrite() > cap_) {
            overflowed_ = true;
            emit outputOverflowed();
        }
    }
    return taken;
}

qint64 CappedTcpSocket::unacknowledgedBytes() const
{
    int queued = 0;
    const qintptr fd = socketDescriptor();
    if (fd < 0 || ::ioctl(int(fd), SIOCOUTQ, &queued) != 0)
        queued = 0;
    return bytesToWrite() + queued;
}
