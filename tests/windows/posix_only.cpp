// The unit test files of the POSIX side, which the Windows build leaves out: each suite shows
// as skipped, with why it cannot hold on Windows. Windows' own behaviour is tested by the
// programs beside this file and by the scenarios under Wine.
#include <gtest/gtest.h>

TEST(ScratchTmp, PosixOnly) {
  GTEST_SKIP() << "the private folder's modes, flock and the sweep of ended processes' pids";
}
TEST(Save, PosixOnly) {
  GTEST_SKIP() << "owners, groups, modes, links, mounts and size limits of a POSIX file system";
}
TEST(PictureStore, PosixOnly) {
  GTEST_SKIP() << "processes forked side by side, and links planted in the temporary folder";
}
TEST(PictureDecoding, PosixOnly) {
  GTEST_SKIP() << "the decoders of the Linux build; Windows decodes with its own picture service";
}
TEST(TbHost, PosixOnly) {
  GTEST_SKIP() << "tbhost run by fork and exec under resource limits, and its signals";
}
