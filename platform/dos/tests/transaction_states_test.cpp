// The listing's transaction checks what each of its states holds, in the
// build the tests run: a transaction that would hold nothing while Locked
// stops the run at once instead of going on with a broken state.
#include <gtest/gtest.h>

#include "platform/dos/listing_transaction.h"

namespace {

using platform::dos::transaction::Listing;
using platform::dos::transaction::ListingTransaction;

TEST(TransactionStatesDeathTest, ALockedTransactionWithoutItsListingStopsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ListingTransaction(Listing{}, 1), "state check failed: Locked holds the listing");
}

}  // namespace
