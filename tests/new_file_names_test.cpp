// The names of the new files that replace a file: a later run removes a
// leftover by its name alone, so the names it takes must be exactly those a
// replacement makes.
#include "io/files/new_file_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using mmlconv::io::isNewFileName;
using mmlconv::io::newFileName;

TEST(NewFileNames, AreTheFilesNameMarkedAndNeverTheSame) {
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        std::string name = newFileName("song é.mml");
        EXPECT_TRUE(name.starts_with(".song é.mml.mmlconv-")) << name;
        EXPECT_EQ(name.size(), std::string(".song é.mml.mmlconv-").size() + 6) << name;
        EXPECT_TRUE(isNewFileName(name)) << name;
        names.insert(name);
    }
    EXPECT_GT(names.size(), 95u) << "picked at random";
}

TEST(NewFileNames, TellsALeftoverFromOtherFiles) {
    const struct {
        const char* name;
        bool isNew;
        const char* trap;
    } cases[] = {
        {".song.mml.mmlconv-Q3xZ9a", true, "a new file's name"},
        {".song.mml", false, "a file whose name begins with a dot"},
        {"song.mml.mmlconv-Q3xZ9a", false, "no leading dot: a user's file"},
        {".song.mml.mmlconv-Q3xZ9", false, "five letters"},
        {".song.mml.mmlconv-Q3xZ9ab", false, "seven letters: the mark is not where it belongs"},
        {".song.mml.mmlconv-Q3x-9a", false, "a sign no new name holds"},
        {".song.mml.mmlconv_Q3xZ9a", false, "another mark"},
        {".mmlconv-Q3xZ9a", false, "a mark with no name before it"},
        {"..mmlconv-Q3xZ9a", false, "the leading dot and the mark's, and no name between"},
        {".a.mmlconv-Q3xZ9a", true, "the shortest name: one byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(isNewFileName(c.name), c.isNew) << c.trap;
}

}  // namespace
