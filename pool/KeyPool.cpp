#include "pool/KeyPool.h"
#include "common/Clock.h"
#include "common/PellixError.h"

KeyPool::KeyPool(QString listPath, SetupFile setup, const Clock& clock, QObject* parent)
    : QObject(parent), listPath_(std::move(listPath)), setup_(std::move(setup)), clock_(clock)
{
}

KeyPool::~KeyPool() = default;
