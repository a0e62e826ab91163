#include "console/UpdateNoticeBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_update_notice";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroyed after main(), it would end
    // after Qt's per-thread font cache storage, and the cache could not be
    // freed (a leak in a sanitizer build).
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QMessageBox* ShownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

TEST(UpdateNoticeBox, ShowsTheTextNonModallyAndClosesByItself)
{
    App();
    QWidget owner;
    int closed = 0;
    QElapsedTimer clock;
    clock.start();
    MakeUpdateNoticeBox(&owner, 300)("Cdkey Server (ver : 1.2.3.4) 을 업데이트 합니다.", "Cdkey Server Update",
                                     [&] { ++closed; });
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Cdkey Server (ver : 1.2.3.4) 을 업데이트 합니다."));
    EXPECT_EQ(box->windowTitle(), "Cdkey Server Update");
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(closed, 0) << "the caller goes on only once the box has closed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed > 0; }, 5000));
    EXPECT_GE(clock.elapsed(), 250);
    QTest::qWait(50);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ShownBox(), nullptr);
}

TEST(UpdateNoticeBox, OkClosesItAtOnce)
{
    App();
    int closed = 0;
    MakeUpdateNoticeBox(nullptr, 60000)("text", "caption", [&] { ++closed; });
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed > 0; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(closed, 1);
}
