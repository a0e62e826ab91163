#pragma once

#include <QString>

// The work whose file-system calls the crash checker records: each runs the
// core's own writers (the List.ini store, the history appender, the
// settings file) on the files of `folder`, and writes a mark line to
// `marksPath` before each request ("begin") and after it is acknowledged
// ("ack", with what the acknowledgement promised).
//
//   burst     60 lease requests of both kinds (key pairs, accounts) from
//             20 PCs, releases between them, then a time-out sweep; every
//             change goes to the history as the server writes it
//   batch     leases saved in batches of eight, one save each
//   settings  cdset.ini saved six times with other settings
//   midnight  history appends from 23:59:58 to 00:00:02 (a fixed clock)
//   update    the installer's file swap of a release, then its rollback
//
// Returns false for an unknown workload name.
//
// PrepareCrashWorkload writes the files a workload starts from (the pool,
// cdset.ini); it runs untraced.
bool PrepareCrashWorkload(const QString& name, const QString& folder);
bool RunCrashWorkload(const QString& name, const QString& folder, const QString& marksPath);
