// Backing up one listing and rewriting it without its uploader lines.
#pragma once

namespace cleanup {

// Cleans the listing named by ListingName, showing progress in the window.
void CleanListing();

}  // namespace cleanup
