#pragma once

#include <QString>

// Resource path of the TLS trust archive built into the executable.
inline constexpr char SslResourcePath[] = ":/SSL";

// Folder the trust material is written to: exePath + "ssl32".
QString SslFolder(const QString& exePath);

// Writes every entry of the ZIP resource "SSL" into exePath + "ssl32/",
// creating the folder, replacing files of the same name. Any error ends it
// at once with the line "Extract_Movie_File : <message>"; no error leaves it.
void ExtractSSL(const QString& exePath, const QString& resourcePath = QString::fromLatin1(SslResourcePath));
