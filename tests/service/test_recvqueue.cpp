#include "service/RecvQueue.h"

#include <gtest/gtest.h>

TEST(RecvQueue, FirstInFirstOutAndBounded)
{
    RecvQueue queue(3);
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_TRUE(queue.push({"broadcast", "1"}));
    EXPECT_TRUE(queue.push({"multicast", "2"}));
    EXPECT_TRUE(queue.push({"websocket", "3"}));
    EXPECT_FALSE(queue.push({"websocket", "4"}));   // full: dropped
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop()->Datas, "1");
    EXPECT_TRUE(queue.push({"websocket", "5"}));
    EXPECT_EQ(queue.pop()->Type_, "multicast");
    EXPECT_EQ(queue.pop()->Datas, "3");
    EXPECT_EQ(queue.pop()->Datas, "5");
    EXPECT_FALSE(queue.pop().has_value());
}
