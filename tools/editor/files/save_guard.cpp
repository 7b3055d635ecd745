// save_guard.cpp: see save_guard.h.
#include "save_guard.h"

#include "track_names.h"

#include <cstdio>
#include <iterator>

SaveVerdict SaveGuard::request(double now, bool modified, const std::vector<std::string>& emptied, int unnamed)
{
    message_.clear();
    if (!modified) {
        // Clears a pending question, so a later Ctrl+S after new edits cannot confirm it.
        asked_at_ = -1.0;
        message_ = "Nothing to save: no edits since the last save.";
        return SAVE_NOTHING;
    }
    // A track accepted once is asked about again once it has had keys since.
    std::set<std::string> still(emptied.begin(), emptied.end());
    // Forgets accepted tracks that the save no longer empties, so a track that gets keys and then
    // loses them is asked about again.
    for (auto it = accepted_.begin(); it != accepted_.end();)
        it = still.count(*it) ? std::next(it) : accepted_.erase(it);
    std::vector<std::string> fresh;
    for (const std::string& name : emptied)
        if (!accepted_.count(name)) fresh.push_back(name);
    if (fresh.empty() && unnamed <= 0) {
        asked_at_ = -1.0;
        return SAVE_NOW;
    }
    // Confirms only a pending question within confirm_seconds inclusive, with the same fresh names
    // in the same order and the same unnamed count: asked at 10.0, a Ctrl+S at 15.0 saves and one
    // at 15.1 asks again.
    if (asked_at_ >= 0.0 && now - asked_at_ <= confirm_seconds && fresh == asked_ && unnamed == asked_unnamed_) {
        asked_at_ = -1.0;
        accepted_.insert(fresh.begin(), fresh.end());
        return SAVE_NOW;
    }
    asked_ = fresh;
    asked_unnamed_ = unnamed;
    asked_at_ = now;
    char within[32];
    std::snprintf(within, sizeof(within), "%g s", confirm_seconds);
    // Six fresh tracks and two unnamed ones give "8 track(s)", four names, then "(and 4 more)";
    // with only unnamed tracks no names are listed.
    const size_t total = fresh.size() + (size_t)(unnamed > 0 ? unnamed : 0);
    const size_t listed = fresh.size() < (size_t)max_listed_emptied ? fresh.size() : (size_t)max_listed_emptied;
    message_ = "Ctrl+S again within " + std::string(within) + " to save: it would leave " + std::to_string(total) +
               " track(s) without keys";
    for (size_t i = 0; i < listed; i++) message_ += (i ? ", " : ": ") + shown_track_name(fresh[i]);
    if (listed > 0 && total > listed) message_ += " (and " + std::to_string(total - listed) + " more)";
    message_ += ".";
    return SAVE_ASK;
}
