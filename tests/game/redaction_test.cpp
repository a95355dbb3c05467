#include "game/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace kwy {
namespace {

struct RedactionCase {
    const char* home;
    const char* text;
    const char* redacted_text;  // redact_text
    const char* redacted_path;  // redact_user_path
};

const RedactionCase kRedactionCases[] = {
    // A Windows-style home ignores letter case and separator kind.
    {"C:\\Users\\pilot", "log at c:/users/pilot/AppData/x.log", "log at %USERPROFILE%/AppData/x.log",
     "log at c:/users/pilot/AppData/x.log"},
    {"C:\\Users\\pilot", "C:/USERS/PILOT", "%USERPROFILE%", "%USERPROFILE%"},
    {"C:\\Users\\pilot", "C:/Users/pilot\\x", "%USERPROFILE%\\x", "%USERPROFILE%\\x"},
    // No folder boundary after the home: only the user-name pass applies.
    {"C:\\Users\\pilot", "C:\\Users\\pilotxyz\\f", "C:\\Users\\<user>xyz\\f", "C:\\Users\\pilotxyz\\f"},
    // The path form replaces only a leading home.
    {"C:\\Users\\pilot", "x/C:/Users/pilot/y", "x/%USERPROFILE%/y", "x/C:/Users/pilot/y"},
    // A short user name is left alone.
    {"/home/al", "/home/al/x al", "~/x al", "~/x al"},
    // Trailing separators of the home do not matter; other homes compare exactly.
    {"/home/pilot/", "/home/pilot/x", "~/x", "~/x"},
    {"/home/pilot/", "/Home/pilot/x", "/Home/<user>/x", "/Home/pilot/x"},
    {"/home/pilot", "/home/pilot", "~", "~"},
    {"/home/pilot", "/home/pilotx", "/home/<user>x", "/home/pilotx"},
    {"/home/pilot", "a /home/pilot/b and /home/pilot", "a ~/b and ~", "a /home/pilot/b and /home/pilot"},
    // A folder outside the home (a redirected configuration folder) still loses the account name.
    {"/home/pilot", "/srv/profiles/pilot/cfg", "/srv/profiles/<user>/cfg", "/srv/profiles/pilot/cfg"},
    // Homes too short to mean anything.
    {"/", "/home/x", "/home/x", "/home/x"},
    {"", "/home/x", "/home/x", "/home/x"},
    {"h", "h/x", "h/x", "h/x"},
    {"/home/pilot", "", "", ""},
};

TEST(Redaction, HomeAndUserNameTable) {
    for (const RedactionCase& c : kRedactionCases) {
        SCOPED_TRACE(std::string("home '") + c.home + "', text '" + c.text + "'");
        EXPECT_EQ(redact_text(c.text, c.home), c.redacted_text);
        EXPECT_EQ(redact_user_path(c.text, c.home), c.redacted_path);
    }
}

TEST(Redaction, PercentEncodingKeepsOnlyUnreservedCharactersAndSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"[Beta] ", "%5BBeta%5D%20"},
        {"\xC3\xA9", "%C3%A9"},
        {"a/b~", "a/b~"},
        {"AZaz09-._~/", "AZaz09-._~/"},
        {std::string("\0%+,:?", 6), "%00%25%2B%2C%3A%3F"},
        {"\xFF", "%FF"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

TEST(Redaction, IssueUrlCarriesTheBugReportQuery) {
    EXPECT_FALSE(std::string(kIssuesNewUrl).empty());
    EXPECT_EQ(issue_url(), std::string(kIssuesNewUrl) + "?template=bug_report.yml&title=%5BBeta%5D%20&labels=bug%2Cbeta");
}

TEST(Redaction, FileUrls) {
    EXPECT_EQ(file_url("C:\\My Games\\x"), "file:///C:/My%20Games/x");
    EXPECT_EQ(file_url("/tmp/a:b"), "file:///tmp/a%3Ab");
    EXPECT_EQ(file_url("relative/x"), "file:///relative/x");
    EXPECT_EQ(file_url(""), "file://");
}

}  // namespace
}  // namespace kwy
