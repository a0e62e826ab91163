#pragma once

#include <QString>

// The operator's roll-back of one room: `Pellix --roll-back <archive>` run
// beside the installed server installs that older signed release (its
// ".statement" and ".sig" beside it, as tools/publish-update sign makes
// them) although its release number is not above the highest installed.
// The record of the highest release stays, so the room does not go forward
// again to the release it left; it takes the next newer publication.
// Writes the installer, runs it in the foreground (it stops the running
// server, swaps the files, starts the rolled-back one) and returns its exit
// code; a refused archive gives 1 with the reason on stderr.
int RollBackTo(const QString& archiveName);
