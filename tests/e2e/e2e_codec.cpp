// Prints the scrambled form of each argument, one per line: the end-to-end
// tests build their List.ini fixtures and check leases with it.
#include "common/ScrambleCodec.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", qPrintable(ScrambleText(QString::fromUtf8(argv[i]), CodecKey)));
    return 0;
}
