// The phones' search: accents and letter case set aside, numbers as they are typed, the best
// matches first and no more than asked.
#include "remote/SongSearch.h"

#include <gtest/gtest.h>

namespace {

std::vector<int> Numbers(const std::vector<TRemoteSong>& songs) {
    std::vector<int> numbers;
    for (const TRemoteSong& song : songs) numbers.push_back(song.Number);
    return numbers;
}

TEST(SongSearch, FindsByWordsNumbersAndFoldersBestFirst) {
    const TSongIndex index({{3, "Canção do Mar", "Nacionais"},
                            {12, "Mar de Rosas", "Internacionais/Pop"},
                            {120, "Águas de Março", "Bossa Nova"},
                            {1200, "Ciranda", "Infantis"},
                            {7, "Sonho do Mar", "ÁRIAS"},
                            {40, "Ébano", "Nacionais"}});
    struct TCase {
        const char* Query;
        std::vector<int> Found;
    };
    const std::vector<TCase> cases = {
        {"CANCAO", {3}},
        {"  cançao   MAR ", {3}},
        {"mar", {12, 120, 3, 7}},  // the title that begins so first, then by title
        {"12", {12, 120, 1200}},   // the number, then the numbers that begin so
        {"0012", {12, 120, 1200}},
        {"bossa", {120}},      // by its folder
        {"arias sonho", {7}},  // folder and title together
        {"ebano", {40}},
        {"0000", {}},
        {"zzz", {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Numbers(index.Find(QString::fromUtf8(c.Query), 50)), c.Found) << c.Query;
    // An empty query lists the album by title; max counts.
    EXPECT_EQ(Numbers(index.Find("", 3)), (std::vector<int>{120, 3, 1200}));
    EXPECT_TRUE(index.Find("mar", 0).empty());
}

}  // namespace
