/*
 * Tests the record of upload attempts per transfer id: failures set a retry time, completion is
 * final, and ids not retained are forgotten.
 */
#include "library/transfer_ledger.h"

#include <gtest/gtest.h>

#include "support/test_clocks.h"

namespace LURNA {
namespace {

using test::SteadyAt;

TEST(TransferLedgerTest, FailuresPauseLongerEachTimeThenHourly) {
  TransferLedger ledger;
  EXPECT_FALSE(ledger.MarkFailed(7, SteadyAt(100))) << "a transfer not taken up";
  // The pause doubles from 30 to 240, then stays at 3600. The third failure, at 1000, is retried
  // at 1120.
  const int64_t pauses[] = {30, 60, 120, 240, 3600, 3600, 3600};
  for (int attempt = 1; attempt <= 7; ++attempt) {
    EXPECT_EQ(ledger.MarkUploading(7), attempt);
    auto entry = ledger.MarkFailed(7, SteadyAt(1000));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, TransferLedger::State::kFailed);
    EXPECT_EQ(entry->attempts, attempt);
    EXPECT_EQ(entry->retry_at, SteadyAt(1000 + pauses[attempt - 1])) << "attempt " << attempt;
    EXPECT_EQ(ledger.MarkFailed(7, SteadyAt(5000))->retry_at, SteadyAt(1000 + pauses[attempt - 1])) << "a second report changes nothing";
  }
  // A completed transfer stays completed, whatever is reported later.
  ledger.MarkCompleted(8, false);
  EXPECT_EQ(ledger.MarkFailed(8, SteadyAt(1))->state, TransferLedger::State::kCompleted);
  ledger.MarkEncodingTried(8, true);
  EXPECT_TRUE(ledger.Find(8)->encoding_started);
  // One MarkEncodingTried gives two attempts, because MarkCompleted with false already counted the
  // first.
  EXPECT_EQ(ledger.Find(8)->encoding_attempts, 2);

  ledger.Retain({8});
  EXPECT_FALSE(ledger.Find(7));
  EXPECT_TRUE(ledger.Find(8));
}

}  // namespace
}  // namespace LURNA
