#pragma once

#include <QString>

// The operator's update settings, section "update" of cdset.ini, read at
// start:
//   [update]
//   plain_http=1    the version page and the listing over plain HTTP (a
//                   warning line every run); https otherwise
bool PlainHttpSet(const QString& setupPath);

// The line every start writes when this build trusts the development
// update key; empty when it trusts a publisher's own key.
QString DevelopmentKeyLine();
