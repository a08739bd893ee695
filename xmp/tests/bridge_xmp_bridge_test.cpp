// The flat entry points of the bridge: the error record they fill, a read that failed told apart
// from a file without XMP, and a failed write-back reported to the caller.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "xmp_bridge/xmp_bridge.h"
#include "xmpcore/TXMPMeta.hpp"

namespace {

constexpr char kDcTerms[] = "http://purl.org/dc/terms/";

// The record as "hadError id message", releasing the message; then zero-filled again.
std::string Taken(BridgeErrorRecord& record) {
  std::string text = std::to_string(record.hadError) + " " + std::to_string(record.id);
  if (record.message != nullptr) text += std::string(" ") + record.message;
  std::free(record.message);
  record = BridgeErrorRecord{};
  return text;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = bridge_file_new(&record);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { bridge_file_delete(file); }

  std::string WriteAsset(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    pryv_test::write_bytes(path, bytes);
    return path.string();
  }

  pryv_test::TempDir dir;
  BridgeErrorRecord record{};
  BridgeFile* file = nullptr;
};

std::string Packet() {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", "label");
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  return packet;
}

TEST_F(BridgeTest, AFailedReadIsNotTakenForAFileWithoutXMP) {
  EXPECT_EQ(bridge_file_read_packet(file, &record), nullptr);
  EXPECT_EQ(Taken(record), "1 3 XMPFiles::GetXMP - No open file");

  bridge_file_open(file, &record, WriteAsset("bare.bin", "no packet").c_str(), 0x2);
  EXPECT_EQ(Taken(record), "0 0");
  EXPECT_EQ(bridge_file_read_packet(file, &record), nullptr);
  EXPECT_EQ(Taken(record), "0 0");

  char* prefix = bridge_meta_add_namespace(&record, kDcTerms, "dcterms");
  ASSERT_NE(prefix, nullptr);
  EXPECT_STREQ(prefix, "dcterms:");
  std::free(prefix);
  EXPECT_EQ(bridge_meta_add_namespace(&record, "", "dcterms"), nullptr);
  EXPECT_EQ(Taken(record), "1 101 Empty namespace URI");
  bridge_file_delete(nullptr);
  bridge_meta_delete(nullptr);
}

TEST_F(BridgeTest, AFailedWriteBackReachesTheCaller) {
  const std::string bytes = "head" + Packet() + "tail";
  const std::string path = WriteAsset("asset.bin", bytes);
  std::free(bridge_meta_add_namespace(&record, kDcTerms, "dcterms"));
  bridge_file_open(file, &record, path.c_str(), 0x2);
  TXMPMeta* meta = bridge_file_read_packet(file, &record);
  ASSERT_NE(meta, nullptr);
  bridge_meta_write_property(meta, &record, kDcTerms, "provenance", "https://x.example/m", 0);
  bridge_file_write_packet(file, &record, meta);
  bridge_meta_delete(meta);
  ASSERT_EQ(Taken(record), "0 0");

  // Writes at or beyond 4 bytes into any file now fail, as on a full or failing disk.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 4;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &low) != 0) GTEST_SKIP() << "cannot limit file sizes";
  bridge_file_close(file, &record);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(Taken(record), "1 115 Host_IO::Write, WriteFile failure");
  EXPECT_EQ(pryv_test::read_text(path), bytes);
}

}  // namespace
