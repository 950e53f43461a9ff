// Each phone's reservations stay marked as the queue moves: songs played from the front, a song
// cancelled, a song moved to the front, the same song reserved by two phones.
#include "remote/QueueLedger.h"

#include <gtest/gtest.h>

namespace {

std::vector<bool> Marks(const TQueueLedger& ledger, const char* phone) {
    return ledger.MarksFor(QString::fromLatin1(phone));
}

TEST(QueueLedger, FollowsTheQueueAsItChanges) {
    TQueueLedger ledger;
    ledger.Follow({5, 8});                      // reserved at the panel
    ledger.Reserved("ana", 3, {5, 8, 12});      // Ana's 12
    ledger.Reserved("bia", 4, {5, 8, 12, 12});  // Bia's 12 too
    ledger.Reserved("ana", 5, {5, 8, 12, 12, 30});
    EXPECT_EQ(Marks(ledger, "ana"), (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(Marks(ledger, "bia"), (std::vector<bool>{false, false, false, true, false}));

    ledger.Follow({8, 12, 12, 30});  // 5 played
    ledger.Follow({12, 12, 30});     // 8 played
    EXPECT_EQ(Marks(ledger, "ana"), (std::vector<bool>{true, false, true}));
    ledger.Follow({30, 12, 12});  // Ana's 30 moved to the front
    EXPECT_EQ(Marks(ledger, "ana"), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(Marks(ledger, "bia"), (std::vector<bool>{false, false, true}));
    ledger.Follow({30, 12});  // one 12 cancelled: the one left is still somebody's
    EXPECT_EQ(Marks(ledger, "ana")[0], true);
    ledger.Follow({});
    EXPECT_TRUE(Marks(ledger, "ana").empty());
    EXPECT_EQ(Marks(ledger, ""), std::vector<bool>{});
}

}  // namespace
