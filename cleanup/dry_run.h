// A dry run of one listing (-n): the checks of a real run on the listing
// as it stands, its lines read and counted, and nothing created, written
// or locked.
#pragma once

namespace cleanup {

// Refuses what the listing's rewrite would refuse, then reads ListingName
// line by line as a real run reads its backup, counting the lines that
// would be removed; the channel is closed at the end.
void ReadListingWithoutChange();

}  // namespace cleanup
