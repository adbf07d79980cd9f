#pragma once
// The alert that tells the user their bookmark key cannot be used, and what to do about it. Without a usable
// key no listed file, destination folder or start-up document can be found; the alert is the only place
// where the user learns why.

#include "crypto/ZVBookmark.h"

#include <QString>

namespace BookmarkKeyAlert {

// Has the key's first problem of this launch shown as a modal alert on the main thread (later, from the
// event loop, whichever thread came upon it). Later problems are not shown again.
void install();

// The alert's texts for a problem with the key file at keyPath.
QString messageText();
QString informativeText(const QString &keyPath, const ZVBookmark::KeyProblem &problem);

} // namespace BookmarkKeyAlert
