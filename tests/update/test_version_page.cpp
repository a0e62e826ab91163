#include "common/PellixError.h"
#include "update/VersionPage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(VersionPage, ReadsMembersInEachForm)
{
    struct Case {
        const char* body;
        const char* cdkeyver;
        const char* gamelist;
        bool useGoogleDrive;
    } cases[] = {
        {R"({"cdkeyver":"18.5.14.2","gamelist":"http://h/g.json","use_google_drive":true})", "18.5.14.2",
         "http://h/g.json", true},
        {R"({"cdkeyver":18.5})", "18.5", "", false},
        {R"({"cdkeyver":true,"gamelist":null})", "true", "", false},
        {R"({"cdkeyver":null})", "", "", false},
        {R"({"other":1})", "", "", false},
        {R"({"CdkeyVer":"1.0.0.0"})", "", "", false},
        {R"({"use_google_drive":"false"})", "", "", true},
        {R"({"use_google_drive":"0"})", "", "", true},
        {R"({"use_google_drive":""})", "", "", false},
        {R"({"use_google_drive":0})", "", "", false},
        {R"({"use_google_drive":0.5})", "", "", true},
        {R"({"use_google_drive":false})", "", "", false},
        {R"({"use_google_drive":null})", "", "", false},
        {R"({"use_google_drive":{}})", "", "", true},
        {R"({"use_google_drive":[]})", "", "", true},
        {R"({"cdkeyver":{"a":[1, 2]}})", R"({"a":[1,2]})", "", false},
    };
    for (const Case& c : cases) {
        const VersionPage page = ParseVersionPage(QString::fromUtf8(c.body));
        EXPECT_EQ(page.cdkeyver, QString::fromUtf8(c.cdkeyver)) << c.body;
        EXPECT_EQ(page.gamelist, QString::fromUtf8(c.gamelist)) << c.body;
        EXPECT_EQ(page.useGoogleDrive, c.useGoogleDrive) << c.body;
    }
}

TEST(VersionPage, RefusesBodiesThatAreNotAJsonObject)
{
    for (const char* body : {"<html>busy</html>", "", "[1,2]", "\"18.5\""})
        EXPECT_THROW(ParseVersionPage(QString::fromUtf8(body)), PellixError) << body;
}

TEST(VersionPage, AcceptsOnlyPlainVersionTexts)
{
    for (const char* ok : {"18.5.14.2", "1.0-beta_2", "A"})
        EXPECT_TRUE(IsUsableVersionText(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", "../../x", "1 2", "a/b", "v;rm", "18.5\n", "버전"})
        EXPECT_FALSE(IsUsableVersionText(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(IsUsableVersionText(QString(64, 'a')));
    EXPECT_FALSE(IsUsableVersionText(QString(65, 'a')));
}

TEST(VersionPage, ChoosesTheServerBySiteCodeAndBuildsNames)
{
    const UpdateServers servers{"primary.example", "secondary.example", "ftp.example"};
    EXPECT_EQ(DistributionHost("lumaro_gm", servers), "primary.example");
    for (const char* other : {"kupa", "test", "Lumaro_gm", "lumaro_gm ", ""})
        EXPECT_EQ(DistributionHost(QString::fromUtf8(other), servers), "secondary.example") << other;
    EXPECT_EQ(VersionPageUrl("h", "kupa"), "https://h/inst/pellix_ver.html?pctype=kupa");
    EXPECT_EQ(VersionPageUrl("h", "kupa", "http"), "http://h/inst/pellix_ver.html?pctype=kupa");
    EXPECT_EQ(ArchiveName("/opt/pellix/Pellix", "18.5.14.2"), "Pellix.18.5.14.2.zip");
    EXPECT_EQ(ArchiveName("C:/x/Pellix.exe", "18.5.14.2"), "Pellix.18.5.14.2.zip");
    EXPECT_EQ(FtpArchiveUrl("ftp.example", "kupa", "Pellix.18.5.14.2.zip"),
              "ftp://qoplan:brimok5172@ftp.example/dorvane/kupa/Pellix.18.5.14.2.zip");
}
