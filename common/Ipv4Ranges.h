#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

// One IPv4 address (a /32) or a CIDR range.
struct Ipv4Range {
    uint32_t network = 0;   // host bits cleared
    int prefix = 32;        // 0..32
    bool contains(uint32_t address) const;
};

// Dotted IPv4 text: exactly four decimal parts 0..255, digits only. A part
// with a leading zero ("010") is refused: some readers take it as octal, so
// it could name another host than the one the operator meant.
std::optional<uint32_t> ParseIpv4(QStringView text);

// "a.b.c.d" or "a.b.c.d/n" with n from 0 to 32 (digits only, no leading
// zero). Host bits beyond the prefix are ignored: "10.0.0.5/29" is
// 10.0.0.0/29, the range that holds 10.0.0.5.
std::optional<Ipv4Range> ParseIpv4Range(QStringView text);

// A list as an operator writes it, items separated by commas, semicolons or
// blanks. Items that are neither an address nor a range are kept in
// `rejected` and match nothing.
struct Ipv4RangeList {
    std::vector<Ipv4Range> ranges;
    QStringList rejected;

    // False for text that is not a dotted IPv4 address.
    bool contains(const QString& address) const;
    bool isEmpty() const { return ranges.empty(); }
};
Ipv4RangeList ParseIpv4RangeList(const QString& text);
