/*
 * Turns dotted IPv4 text into 32-bit numbers and tests them against CIDR ranges. ParseDecimal
 * reads both the four address parts and the prefix length. MaskOf turns a prefix into a mask,
 * which is used twice: once to clear host bits when a range is parsed, and again when an address
 * is matched. ParseIpv4RangeList splits an operator's list and sorts each item into ranges or
 * rejected.
 */
#include "common/Ipv4Ranges.h"

#include <QRegularExpression>

namespace {

// Digits only, no sign, no blank, no leading zero; at most `max`.
std::optional<uint32_t> ParseDecimal(QStringView text, uint32_t max)
{
    // More than three characters fails before the loop, so the value can never overflow and "0255"
    // is refused; a lone "0" still passes.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    uint32_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + uint32_t(c.unicode() - u'0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

uint32_t MaskOf(int prefix)
{
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined; prefix 24
    // gives 0xFFFFFF00.
    return prefix == 0 ? 0u : ~uint32_t(0) << (32 - prefix);
}

} // namespace

bool Ipv4Range::contains(uint32_t address) const
{
    return (address & MaskOf(prefix)) == network;
}

std::optional<uint32_t> ParseIpv4(QStringView text)
{
    uint32_t address = 0;
    int parts = 0;
    for (QStringView part : text.split(u'.')) {
        const std::optional<uint32_t> value = ParseDecimal(part, 255);
        // The count check stops at a fifth part; an empty part, as in "1..2.3", already fails
        // ParseDecimal.
        if (!value || ++parts > 4)
            return std::nullopt;
        address = address << 8 | *value;
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

std::optional<Ipv4Range> ParseIpv4Range(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    const std::optional<uint32_t> address = ParseIpv4(slash < 0 ? text : text.left(slash));
    if (!address)
        return std::nullopt;
    int prefix = 32;
    if (slash >= 0) {
        const std::optional<uint32_t> bits = ParseDecimal(text.mid(slash + 1), 32);
        if (!bits)
            return std::nullopt;
        prefix = int(*bits);
    }
    return Ipv4Range{*address & MaskOf(prefix), prefix};
}

bool Ipv4RangeList::contains(const QString& address) const
{
    const std::optional<uint32_t> value = ParseIpv4(address);
    if (!value)
        return false;
    for (const Ipv4Range& range : ranges)
        if (range.contains(*value))
            return true;
    return false;
}

Ipv4RangeList ParseIpv4RangeList(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    Ipv4RangeList list;
    // Runs of separators and separators at either end produce no empty items.
    for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
        if (const std::optional<Ipv4Range> range = ParseIpv4Range(item))
            list.ranges.push_back(*range);
        else
            list.rejected << item;
    }
    return list;
}
