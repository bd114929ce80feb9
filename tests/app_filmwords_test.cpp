// The words and the year guessed from the names films are kept under, by
// release groups, collectors and disc copies.
#include "app/library/filmwords.h"

#include <gtest/gtest.h>

namespace {

// Each row gives a name and the words and year expected from it. None of these paths is created on
// disk here, so the answers must come from the text alone.
TEST(FilmWords, RealWorldNames) {
    struct Case {
        // Bytes as a file system may hand them over: "Am\xE9lie" is Latin-1 and "Am\xC3\xA9lie" is
        // UTF-8, and both must give the same UTF-8 "amélie".
        const char* path;
        // Expected in lower case, with dots, underscores and plus signs turned into spaces.
        // Hyphens and apostrophes inside a word stay, as in "spider-man" and "d'amélie".
        const char* words;
        // Empty when no year is taken, never null, since it is compared as a string.
        const char* year;
    };
    // Where several numbers look like years, the later one is the year and the earlier stays in
    // the title: "2001.A.Space.Odyssey.1968" gives 1968, and "Blade.Runner.2049.2017" gives 2017.
    // A number that is the whole name stays a title, so "1917.mkv" has no year. Words end at the
    // first release tag, and a year after it is not taken: "Gladiator.EXTENDED.2000" gives
    // "gladiator" and no year.
    const Case cases[] = {
        {"Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "le parrain", "1972"},
        {"/films/Le.Parrain.1972.1080p.BluRay.x264-GRP.mkv", "le parrain", "1972"},
        {"2001.A.Space.Odyssey.1968.2160p.UHD.BluRay.x265-TERMiNAL.mkv", "2001 a space odyssey", "1968"},
        {"2001.A.Space.Odyssey.1968.mkv", "2001 a space odyssey", "1968"},
        {"Blade.Runner.2049.2017.1080p.mkv", "blade runner 2049", "2017"},
        {"1917 (2019).mkv", "1917", "2019"},
        {"1917.mkv", "1917", ""},
        {"2012.2009.720p.BRRip.XviD.AC3-ViSiON.avi", "2012", "2009"},
        {"Amelie.2001.FRENCH.720p.BluRay.x264-LOST.mkv", "amelie", "2001"},
        {"La.Haine.1995.MULTi.VFF.1080p.BluRay.AC3.x264-UTT.mkv", "la haine", "1995"},
        {"The_Matrix_1999_DVDRip_XviD.avi", "the matrix", "1999"},
        {"The+Big+Lebowski+1998+720p.mp4", "the big lebowski", "1998"},
        {"[YTS.MX] Inception (2010) [1080p] [BluRay].mp4", "inception", "2010"},
        {"Inception.2010.1080p.BluRay.x264.YIFY.mp4", "inception", "2010"},
        {"Spider-Man.2002.1080p.WEB-DL.DD5.1.H264-FGT.mkv", "spider-man", "2002"},
        {"Spider-Man Into the Spider-Verse.mkv", "spider-man into the spider-verse", ""},
        {"Mad.Max.Fury.Road.2015.HDR.2160p.WEB.h265-NiXON.mkv", "mad max fury road", "2015"},
        {"Dune.Part.Two.2024.1080p.WEBRip.x265.10bit.AAC5.1-[YTS.MX].mp4", "dune part two", "2024"},
        {"Le Fabuleux Destin d'Amélie Poulain (2001).mkv", "le fabuleux destin d'amélie poulain", "2001"},
        {"Le.Fabuleux.Destin.d'Am\xE9lie.Poulain.2001.avi", "le fabuleux destin d'amélie poulain", "2001"},
        {"Les Intouchables 2011 TRUEFRENCH DVDRip XviD-FwD.avi", "les intouchables", "2011"},
        {"Oppenheimer.2023.IMAX.2160p.UHD.BluRay.REMUX.HDR10.HEVC.TrueHD.Atmos-FGT.mkv", "oppenheimer", "2023"},
        {"Alien.1979.Directors.Cut.REMASTERED.1080p.BluRay.x264.mkv", "alien", "1979"},
        {"Gladiator.EXTENDED.2000.1080p.mkv", "gladiator", ""},
        {"Kill.Bill.Vol.1.2003.1080p.BluRay.x264.mkv", "kill bill vol 1", "2003"},
        {"Avatar.CD1.avi", "avatar", ""},
        {"Titanic.1997.part1.avi", "titanic", "1997"},
        {"Heat.1995.sample.mkv", "heat", "1995"},
        {"Metropolis.1927.MULTi.1080p.BluRay.mkv", "metropolis", "1927"},
        {"Le.Parrain.II.1974.VOSTFR.DVDRIP.XVID.AVI", "le parrain ii", "1974"},
        {"The.Thing.1982.Blu-ray.720p.mkv", "the thing", "1982"},
        {"Parasite {2019} 1080p.mkv", "parasite", ""},
        {"Parasite [2019].mkv", "parasite", "2019"},
        {"Brazil.1985.1080p.BDRemux.mkv", "brazil", "1985"},
        {"Nosferatu.1922.avi", "nosferatu", "1922"},
        {"Seven.Samurai.1954.Criterion.1080p.BluRay.x264-CtrlHD.mkv", "seven samurai", "1954"},
        {"Am\xC3\xA9lie.2001.mkv", "amélie", "2001"},
        {"LE PARRAIN.mkv", "le parrain", ""},
        {"Casablanca.mkv", "casablanca", ""},
        {"Mission.Impossible.Dead.Reckoning.Part.One.2023.1080p.mkv", "mission impossible dead reckoning part one",
         "2023"},
        // Generic names take the folder's name.
        {"/films/Le Parrain (1972)/movie.mkv", "le parrain", "1972"},
        {"/films/Heat.1995.1080p/Film.MKV", "heat", "1995"},
        {"/films/Heat (1995)/VIDEO_TS", "heat", "1995"},
        {"/films/Heat (1995)/VIDEO_TS/VTS_01_1.VOB", "heat", "1995"},
        {"/films/Blade Runner (1982)/BDMV/STREAM/00000.m2ts", "blade runner", "1982"},
        {"/media/DVD_VIDEO", "", ""},
        {"/films/Blade Runner (1982)/BDMV/index.bdmv", "blade runner", "1982"},
        {"/films/Alien (1979)/DVD_VIDEO/VIDEO_TS", "alien", "1979"},
        {"/films/Brazil (1985)/index.mkv", "brazil", "1985"},
        {"/films/Heat (1995)/1080p.BluRay.mkv", "heat", "1995"},
        {"/films/Heat/2160p.1995.mkv", "heat", ""},
        {"", "", ""},
    };
    // EXPECT lets the remaining rows run after a failure. The path is printed with it because
    // every row fails on the same source line.
    for (const Case& c : cases) {
        const CFilmWords got = WordsFromName(c.path);
        EXPECT_EQ(got.strWords, c.words) << c.path;
        EXPECT_EQ(got.strYear, c.year) << c.path;
    }
}

// The year must stand as a number of its own: a digit on either side rules a match out, while
// brackets, commas, spaces and the ends of the title do not.
TEST(FilmWords, TheYearChoosesATitleThatHoldsIt) {
    EXPECT_TRUE(TitleHoldsYear("LE PARRAIN (THE GODFATHER, 1972)", "1972"));
    EXPECT_TRUE(TitleHoldsYear("1972", "1972"));
    // The first "1972" is followed by a 0 and does not count, so the search has to go on to the
    // second one.
    EXPECT_TRUE(TitleHoldsYear("19720 1972", "1972"));
    EXPECT_FALSE(TitleHoldsYear("LE PARRAIN II (1974)", "1972"));
    EXPECT_FALSE(TitleHoldsYear("FILM 19720", "1972"));
    // Here the extra digit comes before: "21972" ends in 1972, which a check of the following
    // character alone would accept.
    EXPECT_FALSE(TitleHoldsYear("FILM 21972", "1972"));
    // WordsFromName gives an empty year for names without one. Plain text search finds an empty
    // string in any title, so this case needs its own answer, or every row would seem to match.
    EXPECT_FALSE(TitleHoldsYear("LE PARRAIN", ""));
}

}  // namespace
