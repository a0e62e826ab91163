/*
 * Wraps HttpExchange as a plain page GET: copies the caller's limits into exchange settings, then
 * turns the exchange result into a PageResponse whose networkError is set for any transport error
 * or non-2xx status.
 */
#include "update/PageFetch.h"
#include "common/AnsiCodec.h"
#include "update/HttpExchange.h"


QString PageResponse::text() const
{
    return FromAnsi(body);
}

void FetchPage(const QString& url, QObject* context, PageFetchDone done, const PageFetchSettings& settings)
{
    HttpExchangeSettings exchange;
    exchange.method = "GET";
    exchange.userAgent = "Mozilla/4.0";
    exchange.connectTimeoutMs = settings.connectTimeoutMs;
    exchange.firstByteTimeoutMs = settings.firstByteTimeoutMs;
    exchange.readTimeoutMs = settings.readTimeoutMs;
    exchange.totalTimeoutMs = settings.totalTimeoutMs;
    exchange.maxBodyBytes = settings.maxBodyBytes;
    exchange.trustFolder = settings.trustFolder;

    // The exchange lives under `context`, so it ends with it.
    auto* job = new HttpExchange(std::move(exchange), context);
    // Non-2xx bodies are discarded by the exchange, so body is empty unless the status was 2xx.
    auto finish = [job, done = std::move(done)](const HttpExchangeResult& r) {
        PageResponse page;
        page.statusCode = r.statusCode;
        page.body = r.body;
        if (r.transportError) {
            page.networkError = true;
            page.errorMessage = r.errorMessage;
        } else if (!r.isSuccess()) {
            page.networkError = true;
            page.errorMessage = r.statusLine();
        }
        // deleteLater, since this runs inside the exchange's own delivery.
        job->deleteLater();
        done(page);
    };
    job->start(QUrl(url), std::move(finish));
}
