/*
 * Builds the console's HTML as UTF-8 bytes. page wraps a tab body in the shared head, inline
 * stylesheet, navigation bar and logout form, while loginPage and messagePage build standalone
 * screens. Each *Body function renders one tab from figures its caller has already gathered: the
 * current pools and server facts, the leases with one release form per row, a filtered day of
 * history with a matching CSV link, and hour-by-day heat maps for a span of days. Pool names,
 * items, addresses and records pass through esc before they reach markup. Nothing is kept between
 * calls.
 */
#include "web/WebPages.h"

#include <QLocale>
#include <QUrlQuery>
#include <algorithm>

namespace webpages {
namespace {

// Escapes &, <, > and double quotes, so a value is safe both in element text and inside the
// double-quoted attributes used throughout this file.
QString esc(const QString& text) { return text.toHtmlEscaped(); }

// weekBody compares a cell's colour with this value to decide whether the cell gets the "full"
// class, so both uses must stay the same string.
const char* const FullColour = "#c0392b";   // an hour the pool ran out

// Inlined into every page by head, so each page is one self-contained response with no stylesheet
// request. Classes such as bad, ok, grey, heat, full and dot are the ones the builders below emit.
const char* const StyleSheet = R"css(
*{box-sizing:border-box}
body{font-family:"Noto Sans KR","Nanum Gothic","Malgun Gothic",sans-serif;margin:0;background:#f6f7f9;color:#222;font-size:15px}
header{background:#1f5fa8;color:#fff;padding:8px 12px;display:flex;flex-wrap:wrap;align-items:center;gap:6px}
header b{margin-right:8px}
nav a{color:#fff;text-decoration:none;padding:4px 8px;border-radius:4px}
nav a.on{background:#fff;color:#1f5fa8;font-weight:bold}
header form{margin-left:auto}
main{padding:10px 12px;max-width:1100px}
h2{font-size:17px;margin:14px 0 6px}
.scroll{overflow-x:auto}
table{border-collapse:collapse;background:#fff;min-width:100%}
th,td{border:1px solid #ddd;padding:4px 6px;text-align:left;white-space:nowrap}
th{background:#eef2f7}
td.n{text-align:right}
.bad{color:#c0392b;font-weight:bold}
.ok{color:#1e7b34}
.facts td:first-child{color:#555}
button,input,select{font:inherit;padding:3px 6px}
form.inline{display:inline}
.filters{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin:6px 0}
.notice{background:#fff7d6;border:1px solid #e6cf6e;padding:6px;margin:6px 0}
table.heat{min-width:0;width:auto}
table.heat td{width:20px;min-width:20px;height:20px;padding:0;text-align:center;font-size:10px;border:1px solid #fff}
table.heat th{font-size:11px;padding:0 2px;text-align:center}
.dot{color:#c0392b}
.full .dot{color:#fff}
.grey{color:#999}
.login{max-width:320px;margin:60px auto;background:#fff;padding:18px;border:1px solid #ddd}
.login input{width:100%;margin:6px 0}
)css";

// Opens the document and the body. The title is escaped and suffixed with " - Pellix". Callers
// must append the closing body and html tags themselves.
QString head(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                          "<title>%1 - Pellix</title><style>%2</style></head><body>")
        .arg(esc(title), QLatin1String(StyleSheet));
}

// Formats as month-day hours:minutes without a year. An invalid time, such as a missing lease
// start, shows as a dash instead of an empty cell.
QString time(const QDateTime& at) { return at.isValid() ? at.toString(QStringLiteral("MM-dd HH:mm")) : QStringLiteral("—"); }

// Marks the option selected when its value equals the current choice. The "all" entries use an
// empty value, so an empty filter selects them.
QString option(const QString& value, const QString& label, const QString& chosen)
{
    return QStringLiteral("<option value=\"%1\"%2>%3</option>")
        .arg(esc(value), value == chosen ? QStringLiteral(" selected") : QString(), esc(label));
}

} // namespace

// Builds the nav links so that only the link whose Tab matches the page's tab gets class "on".
// Logout is a POST form carrying the session's CSRF token rather than a plain link. The body is
// inserted unescaped, so callers pass markup that is already built.
QByteArray page(const QString& title, Tab tab, const QString& body, const QByteArray& csrf)
{
    const auto link = [&](const char* href, const QString& label, Tab t) {
        return QStringLiteral("<a href=\"%1\"%2>%3</a>")
            .arg(QLatin1String(href), t == tab ? QStringLiteral(" class=\"on\"") : QString(), label);
    };
    QString html = head(title);
    // The nav labels are literals and are not escaped. The csrf bytes are read as Latin-1 and
    // placed directly into the hidden input.
    html += QStringLiteral("<header><b>Pellix</b><nav>") + link("/", QStringLiteral("현황"), Tab::Now) +
            link("/holders", QStringLiteral("대여 목록"), Tab::Holders) + link("/history", QStringLiteral("이력"), Tab::History) +
            link("/week", QStringLiteral("주간"), Tab::Week) +
            QStringLiteral("</nav><form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"%1\">"
                           "<button>로그아웃</button></form></header><main>")
                .arg(QString::fromLatin1(csrf));
    html += body + QStringLiteral("</main></body></html>");
    return html.toUtf8();
}

// The message is optional; when empty, no error paragraph appears. The password field posts to
// /login under the name "password".
QByteArray loginPage(const QString& message)
{
    QString html = head(QStringLiteral("로그인"));
    html += QStringLiteral("<form class=\"login\" method=\"post\" action=\"/login\"><b>Pellix 웹 콘솔</b>");
    if (!message.isEmpty())
        html += QStringLiteral("<p class=\"bad\">%1</p>").arg(esc(message));
    html += QStringLiteral("<label>비밀번호<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
                           "autofocus></label><button>로그인</button></form></body></html>");
    return html.toUtf8();
}

// Both the title and the text are escaped. The page offers a single link back to "/".
QByteArray messagePage(const QString& title, const QString& text)
{
    return (head(title) + QStringLiteral("<div class=\"login\"><b>%1</b><p>%2</p><a href=\"/\">처음으로</a></div></body></html>")
                              .arg(esc(title), esc(text)))
        .toUtf8();
}

// Each pool row carries data-pool, and each figure cell has a class (free, inuse, held, refused),
// so the figures can be located without relying on column order.
QString nowBody(const std::vector<PoolFigure>& pools, const StatusFacts& facts, const std::vector<ChainRoomFigure>& rooms)
{
    QString b = QStringLiteral("<h2>풀</h2><div class=\"scroll\"><table id=\"pools\"><tr><th>풀</th><th>남음</th><th>사용 중</th>"
                               "<th>보류</th><th>오늘 거절</th></tr>");
    for (const PoolFigure& p : pools)
        b += QStringLiteral("<tr data-pool=\"%1\"><td>%1</td><td class=\"n free\">%2</td><td class=\"n inuse\">%3</td>"
                            "<td class=\"n held\">%4</td><td class=\"n refused%5\">%6</td></tr>")
                 .arg(esc(p.pool))
                 .arg(p.counts.free)
                 .arg(p.counts.leased)
                 .arg(p.counts.heldBack)
                 .arg(p.refusedToday > 0 ? QStringLiteral(" bad") : QString())
                 .arg(p.refusedToday);
    b += QStringLiteral("</table></div><h2>서버</h2><table class=\"facts\">");
    // The label is inserted unescaped because every call passes a literal. The value is escaped. A
    // non-empty cls adds a class attribute to the value cell.
    const auto fact = [&](const QString& label, const QString& value, const QString& cls = {}) {
        b += QStringLiteral("<tr><td>%1</td><td%2>%3</td></tr>")
                 .arg(label, cls.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(cls), esc(value));
    };
    fact(QStringLiteral("저장소"), facts.storeWord, facts.storeAvailable ? QStringLiteral("ok") : QStringLiteral("bad"));
    fact(QStringLiteral("보안"), facts.securityWord);
    fact(QStringLiteral("응답 채널"), facts.replyChannel);
    fact(QStringLiteral("WebSocket 연결"), QString::number(facts.webSocketClients));
    fact(QStringLiteral("버전"), facts.version);
    b += QStringLiteral("</table>");
    // The chain room table appears only when the store is shared. Otherwise rooms is ignored, even
    // if it is not empty.
    if (facts.storeShared) {
        b += QStringLiteral("<h2>체인 매장</h2><div class=\"scroll\"><table><tr><th>매장</th><th>대여</th><th>상태</th></tr>");
        for (const ChainRoomFigure& r : rooms)
            b += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"%3\">%4</td></tr>")
                     .arg(esc(r.name))
                     .arg(r.leases)
                     .arg(r.alive ? QStringLiteral("ok") : QStringLiteral("bad"),
                          r.alive ? QStringLiteral("동작 중") : QStringLiteral("응답 없음"));
        b += QStringLiteral("</table></div>");
    }
    return b;
}

// The optional notice appears above the count, for example the outcome of the last release.
QString holdersBody(const std::vector<HolderRow>& holders, const QByteArray& csrf, const QString& notice)
{
    QString b;
    if (!notice.isEmpty())
        b += QStringLiteral("<p class=\"notice\">%1</p>").arg(esc(notice));
    b += QStringLiteral("<h2>대여 중 %1건</h2>").arg(holders.size());
    // The room column appears only when at least one lease names a room. This keeps the header and
    // every row at the same number of cells.
    const bool shared = std::any_of(holders.begin(), holders.end(), [](const HolderRow& h) { return !h.room.isEmpty(); });
    b += QStringLiteral("<div class=\"scroll\"><table id=\"holders\"><tr><th>풀</th><th>키 / ID</th><th>PC</th><th>대여 시작</th>");
    if (shared)
        b += QStringLiteral("<th>매장</th>");
    b += QStringLiteral("<th></th></tr>");
    for (const HolderRow& h : holders) {
        // Placeholder %3 appears twice, so the PC address fills both the data-ip attribute and the
        // PC column.
        b += QStringLiteral("<tr data-pool=\"%1\" data-ip=\"%3\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td>")
                 .arg(esc(h.pool), esc(h.item), esc(h.ip), time(h.since));
        if (shared)
            b += QStringLiteral("<td%1>%2%3</td>")
                     .arg(h.stale ? QStringLiteral(" class=\"bad\"") : QString(), esc(h.room),
                          h.stale ? QStringLiteral(" (응답 없음)") : QString());
        // Each row posts pool, num and item together with the CSRF token to /release. The chained
        // arg calls fill %1 with the pool, %2 with num, and %3 and %4 in order.
        b += QStringLiteral("<td><form class=\"inline\" method=\"post\" action=\"/release\">"
                            "<input type=\"hidden\" name=\"pool\" value=\"%1\"><input type=\"hidden\" name=\"num\" value=\"%2\">"
                            "<input type=\"hidden\" name=\"item\" value=\"%3\"><input type=\"hidden\" name=\"csrf\" value=\"%4\">"
                            "<button>해제</button></form></td></tr>")
                 .arg(esc(h.pool))
                 .arg(h.num)
                 .arg(esc(h.item), QString::fromLatin1(csrf));
    }
    b += QStringLiteral("</table></div>");
    return b;
}

QString historyBody(const HistoryQuery& query, const std::vector<HistoryRecord>& shown, const QStringList& pools,
                    int skippedLines)
{
    const HistoryFilter& f = query.filter;
    // The date input shows the queried day in ISO form, for example 2024-05-03, which is the
    // format type="date" expects.
    QString b = QStringLiteral("<form class=\"filters\" method=\"get\" action=\"/history\">"
                               "<input type=\"date\" name=\"day\" value=\"%1\"><select name=\"pool\">")
                    .arg(query.day.toString(Qt::ISODate));
    b += option(QString(), QStringLiteral("모든 게임"), f.pool);
    for (const QString& p : pools)
        b += option(p, p, f.pool);
    b += QStringLiteral("</select><input name=\"pc\" placeholder=\"PC 주소\" size=\"12\" value=\"%1\"><select name=\"reason\">")
             .arg(esc(f.pc));
    b += option(QString(), QStringLiteral("모든 사유"), f.reason);
    // Offers one option per known reason word. The option value is the raw word and its text is
    // that word's label.
    for (const QString& r : ReasonWords())
        b += option(r, ReasonLabel(r), f.reason);
    // The CSV link repeats the same four filters, so the download matches the table. The query is
    // percent-encoded and then HTML-escaped, so its & separators become &amp; inside the href.
    QUrlQuery csv;
    csv.addQueryItem(QStringLiteral("day"), query.day.toString(Qt::ISODate));
    csv.addQueryItem(QStringLiteral("pool"), f.pool);
    csv.addQueryItem(QStringLiteral("pc"), f.pc);
    csv.addQueryItem(QStringLiteral("reason"), f.reason);
    b += QStringLiteral("</select><button>보기</button><a href=\"/history.csv?%1\">CSV 다운로드</a></form>")
             .arg(esc(csv.toString(QUrl::FullyEncoded)));
    // The heading shows the day and the number of records actually shown, not the number in the
    // file.
    b += QStringLiteral("<h2>%1 · %2건</h2>").arg(query.day.toString(Qt::ISODate)).arg(shown.size());
    // Lines that could not be read are counted and reported, not shown as rows.
    if (skippedLines > 0)
        b += QStringLiteral("<p class=\"grey\">읽을 수 없는 줄 %1개는 빠졌습니다</p>").arg(skippedLines);
    b += QStringLiteral("<div class=\"scroll\"><table id=\"history\"><tr><th>시각</th><th>동작</th><th>사유</th><th>PC</th>"
                        "<th>풀</th><th>키 / ID</th><th>매장</th></tr>");
    for (const HistoryRecord& r : shown)
        b += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td></tr>")
                 .arg(r.isRefusal() ? QStringLiteral(" class=\"bad\"") : QString(),
                      r.time.toString(QStringLiteral("HH:mm:ss")), esc(ActionLabel(r.action)), esc(ReasonLabel(r.reason)),
                      esc(r.ip), esc(r.pool), esc(r.item), esc(r.room));
    b += QStringLiteral("</table></div>");
    return b;
}

// Maps one hour's in-use figure to a cell colour: light grey for NoFigure, FullColour at or above
// size, and otherwise a blend from white to blue. For example, 3 in use of 6 gives t = 0.5 and the
// colour #8fafd4. With size 0 the blend stays white, but weekBody always passes at least 1.
QString heatColour(int inUse, int size)
{
    if (inUse == NoFigure)
        return QStringLiteral("#f2f2f2");
    if (size > 0 && inUse >= size)
        return QLatin1String(FullColour);
    const double t = size > 0 ? double(inUse) / size : 0.0;
    // White to the console's blue (#1f5fa8), as the window's week chart.
    const auto mix = [t](int from, int to) { return int(from + (to - from) * t + 0.5); };
    return QStringLiteral("#%1%2%3")
        .arg(mix(0xFF, 0x1F), 2, 16, QLatin1Char('0'))
        .arg(mix(0xFF, 0x5F), 2, 16, QLatin1Char('0'))
        .arg(mix(0xFF, 0xA8), 2, 16, QLatin1Char('0'));
}

QString weekBody(const UsageSpan& span, const QHash<QString, int>& sizes, int days)
{
    // The last day of the span fills the date field. An empty span gives an invalid QDate, which
    // prints as an empty string.
    const QDate last = span.days > 0 ? span.dayAt(size_t(span.days - 1)) : QDate();
    QString b = QStringLiteral("<form class=\"filters\" method=\"get\" action=\"/week\"><input type=\"date\" name=\"day\" value=\"%1\">"
                               "<select name=\"days\">%2%3</select><button>보기</button>"
                               "<a href=\"/week.csv?day=%1&amp;days=%4\">CSV 다운로드</a></form>")
                    .arg(last.toString(Qt::ISODate), option(QStringLiteral("7"), QStringLiteral("7일"), QString::number(days)),
                         option(QStringLiteral("30"), QStringLiteral("30일"), QString::number(days)))
                    .arg(days);
    if (span.pools.empty())
        b += QStringLiteral("<p class=\"grey\">이 기간에 기록된 대여가 없습니다</p>");
    for (const PoolSpan& pool : span.pools) {
        // A pool missing from sizes reads as -1, meaning its size is unknown.
        const int size = sizes.value(pool.pool, -1);
        // Without a known size, colours are scaled against the span's peak. For example, with a
        // peak of 4, an hour with 4 in use is drawn in FullColour.
        const int against = size > 0 ? size : std::max(pool.peak, 1);
        b += QStringLiteral("<h2>%1 · 최대 %2%3%4 · 거절 %5</h2>")
                 .arg(esc(pool.pool))
                 .arg(pool.peak)
                 .arg(size > 0 ? QStringLiteral("/%1").arg(size) : QString(),
                      pool.peakAt.isValid() ? QStringLiteral(" (%1)").arg(pool.peakAt.toString(QStringLiteral("MM-dd HH:mm")))
                                            : QString())
                 .arg(pool.refusedTotal());
        b += QStringLiteral("<div class=\"scroll\"><table class=\"heat\" data-pool=\"%1\"><tr><th></th>").arg(esc(pool.pool));
        for (int h = 0; h < 24; ++h)
            b += QStringLiteral("<th>%1</th>").arg(h);
        b += QStringLiteral("<th>거절</th></tr>");
        // One row per day in the span. The number of rows follows inUse, not span.days.
        for (size_t d = 0; d < pool.inUse.size(); ++d) {
            const QDate day = span.dayAt(d);
            // The bounds check covers a recorded list shorter than inUse. Days without a recording
            // get a grey heading.
            const bool recorded = d < span.recorded.size() && span.recorded[d];
            b += QStringLiteral("<tr><th%1>%2</th>")
                     .arg(recorded ? QString() : QStringLiteral(" class=\"grey\""),
                          QLocale(QLocale::Korean).toString(day, QStringLiteral("MM-dd (ddd)")));
            for (int h = 0; h < 24; ++h) {
                const int inUse = pool.inUse[d][size_t(h)];
                const int refused = pool.refused[d][size_t(h)];
                const QString colour = heatColour(inUse, against);
                b += QStringLiteral("<td%6 style=\"background:%1\" title=\"%2시 사용 %3%4\">%5</td>")
                         .arg(colour, QString::number(h),
                              inUse == NoFigure ? QStringLiteral("-") : QString::number(inUse),
                              refused > 0 ? QStringLiteral(", 거절 %1").arg(refused) : QString(),
                              refused > 0 ? QStringLiteral("<span class=\"dot\">●</span>") : QString(),
                              colour == QLatin1String(FullColour) ? QStringLiteral(" class=\"full\"") : QString());
            }
            // The last column is that day's refusal total, marked bad when it is non-zero.
            const int dayRefused = pool.refusedOn(d);
            b += QStringLiteral("<td class=\"n%1\" style=\"width:auto\">%2</td></tr>")
                     .arg(dayRefused > 0 ? QStringLiteral(" bad") : QString())
                     .arg(dayRefused);
        }
        b += QStringLiteral("<tr><th>거절/시</th>");
        // The bottom row sums refusals per hour across all days. Hours with none are left blank
        // and grey.
        const HourCounts byHour = pool.refusedByHour();
        for (int h = 0; h < 24; ++h)
            b += QStringLiteral("<td class=\"%1\">%2</td>")
                     .arg(byHour[size_t(h)] > 0 ? QStringLiteral("bad") : QStringLiteral("grey"))
                     .arg(byHour[size_t(h)] > 0 ? QString::number(byHour[size_t(h)]) : QString());
        b += QStringLiteral("<td></td></tr></table></div>");
    }
    // Reports the span's unreadable lines once, below all the pools.
    if (span.skippedLines > 0)
        b += QStringLiteral("<p class=\"grey\">읽을 수 없는 줄 %1개는 빠졌습니다</p>").arg(span.skippedLines);
    return b;
}

} // namespace webpages
