// save_guard.cpp: see save_guard.h.
#include "save_guard.h"

#include "track_names.h"

#include <cstdio>
#include <iterator>

// Decides one Ctrl+S press: nothing to save, save now, or ask first when the save would leave
// tracks without keys. A second press confirms only if it comes within confirm_seconds of the ask
// and the fresh names are exactly the ones asked about.
SaveVerdict SaveGuard::request(double now, bool modified, const std::vector<std::string>& emptied)
{
    message_.clear();
    if (!modified) {
        asked_at_ = -1.0;
        message_ = "Nothing to save: no edits since the last save.";
        return SAVE_NOTHING;
    }
    // A track accepted once is asked about again once it has had keys since.
    std::set<std::string> still(emptied.begin(), emptied.end());
    // Forgets any accepted name that is no longer in `emptied`, so a track that got keys again and
    // is later emptied is asked about anew.
    for (auto it = accepted_.begin(); it != accepted_.end();)
        it = still.count(*it) ? std::next(it) : accepted_.erase(it);
    std::vector<std::string> fresh;
    for (const std::string& name : emptied)
        if (!accepted_.count(name)) fresh.push_back(name);
    if (fresh.empty()) {
        asked_at_ = -1.0;
        return SAVE_NOW;
    }
    // A press 2.5 s after the ask confirms when confirm_seconds is at least 2.5. Any other set of
    // fresh names falls through, asks again and restarts the wait.
    if (asked_at_ >= 0.0 && now - asked_at_ <= confirm_seconds && fresh == asked_) {
        asked_at_ = -1.0;
        accepted_.insert(fresh.begin(), fresh.end());
        return SAVE_NOW;
    }
    asked_ = fresh;
    asked_at_ = now;
    char within[32];
    std::snprintf(within, sizeof(within), "%g s", confirm_seconds);
    message_ = "Ctrl+S again within " + std::string(within) + " to save: it would leave " +
               std::to_string(fresh.size()) + " track(s) without keys: ";
    // With max_listed_emptied 3 and 5 fresh tracks, three names are listed, then "(and 2 more)".
    for (size_t i = 0; i < fresh.size() && i < (size_t)max_listed_emptied; i++)
        message_ += (i ? ", " : "") + shown_track_name(fresh[i]);
    if (fresh.size() > (size_t)max_listed_emptied)
        message_ += " (and " + std::to_string(fresh.size() - max_listed_emptied) + " more)";
    message_ += ".";
    return SAVE_ASK;
}
