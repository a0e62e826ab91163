#pragma once

#include "pool/PoolStore.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>

// One pool store on a fresh, empty pool, with a fake clock and its own
// cdset.ini: the same cases run against every kind of store.
class StoreUnderTest {
public:
    virtual ~StoreUnderTest() = default;

    virtual PoolStore& store() = 0;
    // The room the store's lease events name; empty for a single room's List.ini.
    virtual QString room() const = 0;

    FakeClock clock;
    QTemporaryDir dir;
    QString setupPath() const { return dir.filePath(QStringLiteral("cdset.ini")); }
    void writeSetup(bool randomKey, bool checkUseTimeout = false, int timeoutHour = 12) const;
};

struct StoreKind {
    std::string name;
    // Null (with the reason) when the store cannot run here.
    std::function<std::unique_ptr<StoreUnderTest>(std::string& whyNot)> make;
};

// The List.ini store and the shared PostgreSQL store.
std::vector<StoreKind> StoreKinds();

inline std::string StoreKindName(const testing::TestParamInfo<StoreKind>& info) { return info.param.name; }

// Test names and failure messages name the store, not its bytes.
inline void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }
