#pragma once
// Privacy redaction of texts a user copies into a public issue, percent encoding for links, the
// new-issue link and file addresses. Pure functions of their arguments: the caller passes the home
// folder (`kwy::home_directory`), nothing here reads the environment or the file system.
//
// Both '/' and '\\' count as path separators. A home is "Windows-style" when it has at least three
// characters: an ASCII letter, ':' and a separator. Such a home is compared ignoring ASCII letter case
// and with the two separators equal, and is replaced by "%USERPROFILE%"; any other home is compared
// byte by byte and replaced by "~". A home matches only where it ends at a separator or at the end of
// the text; trailing separators of the given home do not matter.

#include <string>

namespace kwy {

// The address of the issue tracker's new-issue form (the CMake setting KWY_ISSUES_NEW_URL; a marked
// placeholder until a maintainer sets it).
extern const char kIssuesNewUrl[];

// `text` with the home replaced wherever it occurs, then every occurrence of the user name (the last
// component of the home, when it has at least 4 characters; exact bytes, also inside longer words)
// replaced by "<user>". A home of fewer than two characters leaves the text unchanged. Use this for
// every path and free text that is shown, copied or reported: a path outside the home (a redirected
// configuration folder, a network profile) still loses the account name.
std::string redact_text(const std::string& text, const std::string& home);

// `path` with a home at its very start replaced; the user name is not searched for.
std::string redact_user_path(const std::string& path, const std::string& home);

// Every byte that is not an ASCII letter or digit or one of "-._~/" as "%XX" (upper-case hex); UTF-8
// sequences are encoded byte by byte.
std::string percent_encode(const std::string& text);

// `kIssuesNewUrl` with the bug-report query: template "bug_report.yml", title "[Beta] ", labels
// "bug,beta" (the comma encoded).
std::string issue_url();

// "file://" and the path with '\\' turned into '/', a leading '/' added when missing, percent-encoded,
// the colon of a drive letter ("/C:") left plain. An empty path gives "file://".
std::string file_url(const std::string& path);

}  // namespace kwy
