/*
 * Builds a search index from the album's songs and answers phone queries over it. The constructor
 * folds each title, and each title joined to its folder, once, then sorts the entries by folded
 * title and then by number. Find folds the query the same way, ranks every entry and returns the
 * best max of them, relying on the stored order to break ties.
 */
#include "remote/SongSearch.h"

#include <QStringList>
#include <algorithm>

namespace {

enum TRank { ExactNumber, NumberPrefix, TitlePrefix, InTitle, InFolder, NoMatch };

bool AllDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

bool HoldsAll(const QString& text, const QStringList& words) {
    return std::all_of(words.begin(), words.end(),
                       [&](const QString& word) { return text.contains(word); });
}

}  // namespace

QString TSongIndex::Fold(const QString& text) {
    // Compatibility decomposition splits an accented letter into a base letter and a combining
    // mark, so "ç" becomes "c" plus a cedilla, and dropping the non-spacing marks leaves the bare
    // letter.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) folded.append(c);
    return folded.toCaseFolded();
}

TSongIndex::TSongIndex(std::vector<TRemoteSong> songs) {
    FSongs.reserve(songs.size());
    for (TRemoteSong& song : songs) {
        TEntry entry;
        entry.Title = Fold(song.Title);
        // The space keeps the title's last word and the folder's first word from running together
        // into a false match.
        entry.TitleAndFolder = entry.Title + QLatin1Char(' ') + Fold(song.Folder);
        entry.Number = QString::number(song.Number);
        entry.Song = std::move(song);
        FSongs.push_back(std::move(entry));
    }
    std::sort(FSongs.begin(), FSongs.end(), [](const TEntry& a, const TEntry& b) {
        if (a.Title != b.Title) return a.Title < b.Title;
        return a.Song.Number < b.Song.Number;
    });
}

std::vector<TRemoteSong> TSongIndex::Find(const QString& query, int max) const {
    // The query is cut before folding and then simplified, so "  samba   rock " splits into two
    // words.
    const QString folded = Fold(query.left(MaxQueryLength)).simplified();
    const QStringList words = folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "0012" is song 12; "0000" asks for no number.
    QString digits = AllDigits(folded) ? folded : QString();
    while (digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);

    const auto rankOf = [&](const TEntry& entry) {
        // A song numbered 0 or below never takes a number rank, and an all-zero query such as
        // "0000" leaves digits empty.
        if (!digits.isEmpty() && entry.Song.Number > 0) {
            if (entry.Number == digits) return ExactNumber;
            if (entry.Number.startsWith(digits)) return NumberPrefix;
        }
        // An empty query matches every title as a prefix, so the whole album comes back in title
        // order.
        if (entry.Title.startsWith(folded)) return TitlePrefix;
        if (HoldsAll(entry.Title, words)) return InTitle;
        if (HoldsAll(entry.TitleAndFolder, words)) return InFolder;
        return NoMatch;
    };
    // Songs are kept in title order, so the rank alone sorts the matches.
    std::vector<std::pair<TRank, size_t>> found;
    for (size_t i = 0; i < FSongs.size(); ++i)
        if (const TRank rank = rankOf(FSongs[i]); rank != NoMatch) found.emplace_back(rank, i);
    // A negative max becomes 0 and gives an empty list; partial_sort then orders only the first
    // count pairs, by rank and then by index.
    const size_t count = std::min(found.size(), size_t(std::max(0, max)));
    std::partial_sort(found.begin(), found.begin() + count, found.end());
    std::vector<TRemoteSong> songs;
    songs.reserve(count);
    for (size_t i = 0; i < count; ++i) songs.push_back(FSongs[found[i].second].Song);
    return songs;
}
