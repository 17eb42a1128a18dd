// The page fragments as the tests expect them, spelled out once so that the
// page tests read as tables of labels and values.
#pragma once

#include <initializer_list>
#include <string>

namespace webstatus_test {

inline std::string LayoutHeader(const std::string& title)
{
    return "<h1>" + title + "</h1>\n<table class=\"LayoutTable\">\n  <tbody>\n";
}

inline std::string Item(const std::string& label, const std::string& value)
{
    return "    <tr>\n      <td class=\"Item\">" + label + " :</td>\n      <td>" + value + "</td>\n    </tr>\n";
}

inline constexpr const char kTableEnd[] = "  </tbody>\n</table>\n";

inline std::string NextDataTable(const std::string& title, const std::string& header_row)
{
    return std::string(kTableEnd) + "<h1>" + title + "</h1>\n<table class=\"DataTable\">\n  <thead>\n" + header_row;
}

inline std::string Row(int number, std::initializer_list<std::string> cells)
{
    std::string row = number % 2 == 1 ? "<tr class=\"NormalRow\"><td>" : "<tr class=\"AlternateRow\"><td>";
    row += std::to_string(number);
    for (const std::string& cell : cells) {
        row += "</td><td>" + cell;
    }
    return row + "</td></tr>\n";
}

inline constexpr const char kEventsHeaderRow[] =
    "<tr><th>ID</th><th>Timestamp</th><th>Log entry</th></tr></thead><tbody>\n";

}  // namespace webstatus_test
