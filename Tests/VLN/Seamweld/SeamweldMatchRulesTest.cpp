// The match rules of a tile pair on a table of evidence, without images: each
// row changes one figure of a pair that is a match, and the verdict names the
// rule it breaks (or keeps the match where the figure stays within its limit).
#include "VLN/Seamweld/SeamweldMatchRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using SeamweldRegistration::Evidence;
using SeamweldRegistration::judge;

namespace
{

// NaN compares false with every number, so a rule has to be written so that a missing figure fails
// it; the row without an expected correlation holds the rules to that.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A right pair of a textured overlap: a clear peak, a short walk, placed to
// within 0.05 px.
Evidence aMatch()
{
  // Fields not set below keep the defaults of Evidence: the flags for the edge, the basin, a
  // second run, a fine translation and levelling, and halvesApart. The first row holds only while
  // none of those defaults breaks a rule.
  Evidence e;
  e.peakAt[0] = 3.2;
  e.peakAt[1] = -1.8;
  e.peak = 0.93;
  e.second = 0.41;
  // Either of these two figures is enough to stand out: 0.1 here still passes with 0.88 below,
  // while 0.29 with 0.49 fails.
  e.standOut = 0.8;
  e.towardPerfect = 0.88;
  e.leastOverlap[0] = 7;
  e.leastOverlap[1] = 29;
  // The peak is held to 0.7 of this, 0.665: the 0.93 above passes, 0.6 does not, and a peak of
  // exactly that share still does.
  e.expected = 0.95;
  e.correlation = 0.94;
  e.walk = 0.4;
  // Reasons give figures in three significant digits, so this one reads as 134 in the row that
  // ends outside the basin.
  e.endedAt[0] = 133.6;
  e.endedAt[1] = 1.9;
  e.uncertainty = 0.05;
  return e;
}

} // namespace

TEST(SeamweldMatchRules, EachRuleOnATableOfEvidence)
{
  struct Row
  {
    const char* what;
    // Alters the row's own copy of the match; a field it leaves alone keeps its passing value, so
    // the row's verdict comes from its change.
    std::function<void(Evidence&)> change;
    const char* reason;  // nullptr: still a match
  };
  const Row rows[] = {
    {"a match", [](Evidence&) {}, nullptr},
    {"peak on the edge of the search", [](Evidence& e) { e.peakOnEdge = true; }, "lies on the edge of the shifts that keep 7 x 29"},
    {"peak below what the noise allows", [](Evidence& e) { e.peak = 0.6; }, "is less than 0.7 of the 0.95"},
    {"peak just at the share of the expected", [](Evidence& e) { e.peak = 0.7 * 0.95; }, nullptr},
    {"no expected correlation measured", [](Evidence& e) { e.expected = kNaN; }, "is less than 0.7 of the"},
    {"overlaps that do not correlate where the registration ended",
     [](Evidence& e) { e.correlation = 0.05; }, "correlate by only 0.05 where the registration ended"},
    {"peak that stands out by the way to a perfect correlation alone",
     [](Evidence& e) { e.standOut = 0.1; }, nullptr},
    {"peak that does not stand out",
     [](Evidence& e) {
       // Both figures have to drop, since the other one alone would keep the match.
       e.standOut = 0.29;
       e.towardPerfect = 0.49;
     },
     "does not stand out from the rest of the shifts"},
    {"walk at the limit", [](Evidence& e) { e.walk = 1.5; }, nullptr},
    {"walk past the limit", [](Evidence& e) { e.walk = 1.6; }, "the registration ended 1.6 pixels from the correlation peak"},
    {"second run that went on", [](Evidence& e) {
       e.startedAgain = true;
       // Past the 1.5 pixel limit as in the row before, but after a second run the reason is
       // worded as going on, not as ending off the peak.
       e.walk = 2.0;
     }, "started again where it had ended off the correlation peak at (3.2, -1.8) pixels, went on by 2 pixels"},
    {"second run out of iterations", [](Evidence& e) {
       // Running out of iterations counts only together with a second run; the next row sets it
       // alone and stays a match. The walk stays at 0.4, so the walk rule is not what fails.
       e.startedAgain = true;
       e.outOfIterations = true;
     }, "did not settle within its iterations"},
    {"first run out of iterations alone", [](Evidence& e) { e.outOfIterations = true; }, nullptr},
    {"ended outside the peak's basin", [](Evidence& e) { e.inPeakBasin = false; },
     "ended at (134, 1.9) pixels, outside the basin of the correlation peak"},
    {"detail that does not fix both axes", [](Evidence& e) { e.uncertainty = kInf; }, "does not fix the placement along both axes"},
    {"placed at the limit", [](Evidence& e) { e.uncertainty = 0.26; }, nullptr},
    {"placed past the limit, halves not registered", [](Evidence& e) { e.uncertainty = 0.27; },
     "place the tiles only to within 0.27 pixels"},
    {"placed past the limit, halves agree", [](Evidence& e) {
       // Above 0.26 the placement needs the halves to agree: 0.35 apart still does, 0.36 in the
       // next row does not.
       e.uncertainty = 0.34;
       e.halvesApart = 0.35;
     }, nullptr},
    {"placed past the limit, halves apart", [](Evidence& e) {
       e.uncertainty = 0.34;
       e.halvesApart = 0.36;
     }, "place the tiles only to within 0.34 pixels"},
    {"placed past the checked limit, halves agree", [](Evidence& e) {
       // Beyond 0.35 agreement no longer helps, even with halves only 0.1 apart.
       e.uncertainty = 0.36;
       e.halvesApart = 0.1;
     }, "place the tiles only to within 0.36 pixels"},
    {"fine translation, halves within its own limit", [](Evidence& e) {
       // A fine translation allows its halves more room: 0.6 passes here, though 0.36 already
       // fails a pair that is not fine.
       e.fine = true;
       e.uncertainty = 0.29;
       e.halvesApart = 0.6;
     }, nullptr},
    {"fine translation, halves apart", [](Evidence& e) {
       e.fine = true;
       e.uncertainty = 0.29;
       e.halvesApart = 0.61;
     }, "place the tiles only to within 0.29 pixels"},
    {"brought to one brightness, halves agree", [](Evidence& e) {
       // Once levelled, a pair answers for its halves even when its uncertainty is well within
       // 0.26, with a wider limit that 0.85 keeps and 0.9 breaks.
       e.flattened = true;
       e.uncertainty = 0.1;
       e.halvesApart = 0.85;
     }, nullptr},
    {"brought to one brightness, halves apart", [](Evidence& e) {
       e.flattened = true;
       e.uncertainty = 0.1;
       e.halvesApart = 0.9;
     }, "brought to one brightness, the two halves of the overlap place the tiles 0.9 pixels apart"},
    {"brought to one brightness, halves the toolkit could not register", [](Evidence& e) {
       // halvesApart stays at its default: halves without a figure do not fail a levelled pair
       // placed within 0.26, whereas at 0.27 the placement has nothing to back it and fails.
       e.flattened = true;
       e.uncertainty = 0.1;
     }, nullptr},
    {"compared as they are, halves apart", [](Evidence& e) {
       // Without levelling, halves 0.9 apart are not consulted at this uncertainty.
       e.uncertainty = 0.1;
       e.halvesApart = 0.9;
     }, nullptr},
    {"brought to one brightness, placed past the limit: the placement is named", [](Evidence& e) {
       // Breaks both the placement rule and the levelled halves' rule, which pins their order.
       e.flattened = true;
       e.uncertainty = 0.36;
       e.halvesApart = 0.9;
     }, "place the tiles only to within 0.36 pixels"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    // A fresh match for each row, so that changes do not add up from row to row.
    Evidence e = aMatch();
    row.change(e);
    const SeamweldRegistration::Verdict v = judge(e);
    if (!row.reason)
    {
      EXPECT_TRUE(v.match) << v.reason;
      EXPECT_TRUE(v.reason.empty());
      continue;
    }
    EXPECT_FALSE(v.match);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(v.reason.rfind("no match in the overlap: ", 0), 0u) << v.reason;
    EXPECT_NE(v.reason.find(row.reason), std::string::npos) << v.reason;
    // No reason puts a figure that is no number or infinite in the log's words.
    EXPECT_EQ(v.reason.find("inf"), std::string::npos) << v.reason;
  }
}

// The first rule that fails is named: a peak on the edge is named for its
// edge, whatever else the evidence holds.
TEST(SeamweldMatchRules, TheFirstRuleThatFailsIsNamed)
{
  Evidence e = aMatch();
  e.peakOnEdge = true;
  // This walk and the uncertainty below each break a rule of their own, so the verdict shows which
  // rule is asked first.
  e.walk = 9.0;
  e.uncertainty = 0.9;
  const SeamweldRegistration::Verdict v = judge(e);
  EXPECT_FALSE(v.match);
  EXPECT_NE(v.reason.find("lies on the edge"), std::string::npos) << v.reason;
  EXPECT_EQ(v.reason.find("pixels from the correlation peak"), std::string::npos) << v.reason;
}

// What the registration does next follows the same limits.
TEST(SeamweldMatchRules, TheRegistrationsNextStepsFollowTheLimits)
{
  using namespace SeamweldRegistration;
  // A first figure of 3 starts again only with the second argument set; 1 is too little and 4.5
  // too much. The third argument starts it again by itself, even at 0.2.
  EXPECT_FALSE(startsAgain(1.0, true, false));
  EXPECT_TRUE(startsAgain(3.0, true, false));
  EXPECT_FALSE(startsAgain(3.0, false, false));
  EXPECT_FALSE(startsAgain(4.5, true, false));
  EXPECT_TRUE(startsAgain(0.2, false, true));
  // The same bound as the placement rule in the table: 0.26 needs no finer run and 0.27 does. An
  // infinite uncertainty asks for none.
  EXPECT_FALSE(wantsFineRun(0.26));
  EXPECT_TRUE(wantsFineRun(0.27));
  EXPECT_FALSE(wantsFineRun(kInf));
  // Equality at 0.3 is still taken. A first figure of 0.31 against 0.3 is refused, and so is a
  // third of 0.31 or infinity, however small the first.
  EXPECT_TRUE(takesFineRun(0.2, 0.3, 0.3));
  EXPECT_FALSE(takesFineRun(0.31, 0.3, 0.2));
  EXPECT_FALSE(takesFineRun(0.1, 0.3, 0.31));
  EXPECT_FALSE(takesFineRun(0.1, 0.3, kInf));
  // Halves are wanted only where they can decide: above 0.26 and up to 0.35.
  EXPECT_FALSE(wantsHalves(0.26));
  EXPECT_TRUE(wantsHalves(0.3));
  EXPECT_TRUE(wantsHalves(0.35));
  EXPECT_FALSE(wantsHalves(0.36));
  // The second argument lifts the lower bound, so 0.1 is checked too, but the upper one stays:
  // 0.36 and infinity are still refused.
  EXPECT_TRUE(wantsHalves(0.1, true));
  EXPECT_TRUE(wantsHalves(0.35, true));
  EXPECT_FALSE(wantsHalves(0.36, true));
  EXPECT_FALSE(wantsHalves(kInf, true));
}
