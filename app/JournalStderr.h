#pragma once

// The debug lines go to stderr and to pellix.log. When systemd started the
// server (the user unit, or a desktop entry its XDG autostart generator or
// a session's launcher turned into a unit) stderr is a journal stream, and
// the journal keeps every line for weeks: the log file is where they belong.

// True when `fd` is a stream into the journal: `journalStream` (the value of
// JOURNAL_STREAM, "<device>:<inode>", may be null) names it, or it is a
// socket connected to `journalSocket`.
bool IsJournalStream(int fd, const char* journalStream,
                     const char* journalSocket = "/run/systemd/journal/stdout");

// Points stderr at /dev/null when it is a journal stream. Call first in main.
void KeepStderrOutOfJournal();
