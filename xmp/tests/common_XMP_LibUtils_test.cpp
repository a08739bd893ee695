/*
 * Covers five small utilities: the namespace table, the XML name check, the simple pattern
 * matcher, the escaped dump writer and the shared lock. The first three run through tables of
 * inputs and expected results, with Outcome turning a thrown error into text. The lock tests use
 * threads, and wait through the probe until a thread is known to be blocked before taking the next
 * step, so they do not depend on timing for their order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMP_LibUtils.hpp"

// Reads the lock's waiting counts, so that a test knows a thread is blocked before going on.
struct XMP_SharedLockProbe {
  static int WritersWaiting(XMP_SharedLock& lock) {
    // Takes the lock's own mutex, so reading the count does not race with threads entering or
    // leaving.
    std::lock_guard<std::mutex> section(lock.section_);
    return lock.writersWaiting_;
  }
  static int ReadersWaiting(XMP_SharedLock& lock) {
    std::lock_guard<std::mutex> section(lock.section_);
    return lock.readersWaiting_;
  }
};

namespace {

using xmp_test::Outcome;

// ------------------------------------------------------------------------------------------------
// Namespace table

struct Registration {
  const char* uri;
  const char* suggested;
  std::string outcome;  // error of the call, "" when it returns
  std::string prefix;   // the prefix registered for the URI afterwards
  bool tookSuggestion;
};

// The order of the rows matters, because they fill one table. The second URI asks for "ns" when it
// is taken and gets "ns_1_:", the third gets "ns_2_:". A URI already registered keeps its prefix
// whatever is suggested, and the call returns true just when the suggestion equals that prefix.
// One trailing colon is optional; a colon inside the name is refused.
const Registration kRegistrations[] = {
    {"http://example.com/a/", "ns", "", "ns:", true},
    {"http://example.com/b/", "ns", "", "ns_1_:", false},
    {"http://example.com/c/", "ns:", "", "ns_2_:", false},
    {"http://example.com/a/", "ns:", "", "ns:", true},
    {"http://example.com/a/", "other", "", "ns:", false},
    {"http://example.com/b/", "ns_1_", "", "ns_1_:", true},
    {"http://example.com/d/", "ns.x:", "", "ns.x:", true},
    {"http://example.com/e/", "1ns", "102 Bad XML name", "", false},
    {"http://example.com/e/", "a:b:", "102 Bad XML name", "", false},
    {"http://example.com/e/", "", "102 Empty XML name", "", false},
    {"http://example.com/g/", "\xC3\xA9t\xC3\xA9", "", "\xC3\xA9t\xC3\xA9:", true},
    {"http://example.com/f/", "\xC3", "4 Invalid UTF-8 data byte", "", false},
};

TEST(NamespaceTable, RegistersWithCollisionPrefixes) {
  XMP_NamespaceTable table;
  for (const Registration& r : kRegistrations) {
    XMP_StringPtr prefix = nullptr;
    XMP_StringLen length = 0;
    bool took = false;
    EXPECT_EQ(Outcome([&] { took = table.AddNamespace(r.uri, r.suggested, &prefix, &length); }),
              r.outcome)
        << r.uri << " " << r.suggested;
    // After an error there is no prefix to compare, as the output pointers may be unset.
    if (!r.outcome.empty()) continue;
    EXPECT_EQ(std::string(prefix, length), r.prefix) << r.uri << " " << r.suggested;
    EXPECT_EQ(took, r.tookSuggestion) << r.uri << " " << r.suggested;
  }
  // Three refused suggestions for this URI must not have left an entry behind.
  EXPECT_FALSE(table.PrefixForURI("http://example.com/e/", nullptr, nullptr));
}

TEST(NamespaceTable, LooksUpBothWaysWithOrWithoutTheColon) {
  XMP_NamespaceTable table;
  table.AddNamespace("http://example.com/a/", "ns", nullptr, nullptr);
  // Taken between the two registrations, so that "late" can be in the original but not in the
  // copy.
  const XMP_NamespaceTable copy(table);
  table.AddNamespace("http://example.com/b/", "late", nullptr, nullptr);

  for (const char* prefix : {"ns", "ns:"}) {
    XMP_StringPtr uri = nullptr;
    XMP_StringLen length = 0;
    ASSERT_TRUE(copy.URIForPrefix(prefix, &uri, &length)) << prefix;
    EXPECT_EQ(std::string(uri, length), "http://example.com/a/");
  }
  XMP_StringPtr prefix = nullptr;
  // The outputs are optional: here the length is null, and below both are.
  ASSERT_TRUE(copy.PrefixForURI("http://example.com/a/", &prefix, nullptr));
  EXPECT_STREQ(prefix, "ns:");
  EXPECT_FALSE(copy.URIForPrefix("late", nullptr, nullptr));  // the copy is its own table
  // "n" is the start of a registered prefix, but a lookup needs the whole prefix.
  EXPECT_FALSE(table.URIForPrefix("n", nullptr, nullptr));
}

// ------------------------------------------------------------------------------------------------
// XML names and patterns

TEST(XMLNames, SimpleNameRules) {
  struct Case {
    std::string name;
    std::string outcome;
  };
  // Non-ASCII names are judged by decoded character: C2 B7 decodes to U+00B7, which may follow a
  // letter but not lead. The last row ends after two bytes of a three-byte sequence, so decoding
  // fails before any name rule applies.
  const Case kCases[] = {
      {"_a-b.c9", ""},
      {"\xC3\x80x", ""},                 // U+00C0 starts a name
      {"a\xC2\xB7", ""},                 // U+00B7 continues one
      {"a\xCC\x80", ""},                 // U+0300 continues one
      {"\xC2\xB7", "102 Bad XML name"},  // but does not start one
      {"9a", "102 Bad XML name"},
      {"-a", "102 Bad XML name"},
      {"a:b", "102 Bad XML name"},
      {"a b", "102 Bad XML name"},
      {"\xC3\x97", "102 Bad XML name"},  // U+00D7 lies in the gap
      {"", "102 Empty XML name"},
      {"a\xE2\x82", "4 Invalid UTF-8 data byte"},
  };
  for (const Case& c : kCases) {
    const char* text = c.name.c_str();
    EXPECT_EQ(Outcome([&] { CheckSimpleXMLName(text, text + c.name.size()); }), c.outcome)
        << c.name;
  }
}

TEST(MatchSimplePattern, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // Without anchors a match may begin anywhere: "C\d\d\d" fits "XC0012" from its second character.
  // "\w" takes lower-case letters, so "\w\w" finds "bc" in "AbcD" but no neighbouring pair in
  // "AbCd". An unknown escape such as "\x" stands for its two literal characters. A null text
  // matches the empty pattern but not "a".
  const Case kCases[] = {
      {"^\\d\\d\\W$", "12A", true},
      {"^\\d\\d\\W$", "12A3", false},
      {"^\\d\\d\\W$", "x12A", false},
      {"\\d$", "abc7", true},
      {"\\d$", "7abc", false},
      {"", "", true},
      {"", nullptr, true},
      {"a", nullptr, false},
      {"\\w\\w", "AbcD", true},
      {"\\w\\w", "AbCd", false},
      {"C\\d\\d\\d", "XC0012", true},
      {"$", "abc", true},
      {"\\x", "\\x", true},
      {"\\x", "x", false},
      {"^E", "abE", false},
  };
  for (const Case& c : kCases) {
    // A null char pointer must not be streamed, hence the substitute text.
    EXPECT_EQ(MatchSimplePattern(c.pattern, c.text), c.matches)
        << c.pattern << " ~ " << (c.text != nullptr ? c.text : "(null)");
  }
}

// ------------------------------------------------------------------------------------------------
// Dump text

struct DumpSink {
  // One entry per call, so the tests see how the output is cut into pieces, not just the joined
  // text.
  std::vector<std::string> calls;
  size_t stopAfter = 0;  // 0: never stop

  static XMP_Status Write(void* data, XMP_StringPtr text, XMP_StringLen length) {
    auto* sink = static_cast<DumpSink*>(data);
    sink->calls.emplace_back(text, length);
    // The size is at least 1 here, so a stopAfter of 0 can't match and the sink keeps accepting.
    return (sink->calls.size() == sink->stopAfter) ? 7 : 0;
  }
};

TEST(WriteEscapedDumpText, WritesOtherBytesAsHexRuns) {
  DumpSink sink;
  // The literal is split because a hex escape takes all hex digits that follow, and "b" would
  // become part of \x02. Tab and newline count as plain text; neighbouring other bytes share one
  // pair of brackets.
  EXPECT_EQ(WriteEscapedDumpText("a\x01\x02"
                                 "b\t\n\xC3\xA9",
                                 &DumpSink::Write, &sink),
            0);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"a", "<01 02>", "b\t\n", "<C3 A9>"}));

  DumpSink stopping{.stopAfter = 2};
  // The sink gets "a", then "<01>", and returns 7 on that second call. The status comes back
  // unchanged and "z" is not written.
  EXPECT_EQ(WriteEscapedDumpText("a\x01z", &DumpSink::Write, &stopping), 7);
  EXPECT_EQ(stopping.calls.size(), 2u);
}

// ------------------------------------------------------------------------------------------------
// Shared lock

using pryv_test::eventually;

TEST(SharedLock, ReadersShareTheLock) {
  XMP_SharedLock lock;
  lock.Acquire(false);
  auto second = std::async(std::launch::async, [&] {
    lock.Acquire(false);
    lock.Release();
  });
  EXPECT_EQ(second.wait_for(pryv_test::kHangGuard), std::future_status::ready);
  // Comes before the future is destroyed, whose destructor waits for the task; a second reader
  // that was wrongly blocked would get its chance to finish here.
  lock.Release();
}

TEST(SharedLock, WaitingWriterKeepsNewReadersOut) {
  XMP_SharedLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  const auto record = [&](const char* who) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.push_back(who);
  };

  lock.Acquire(false);  // two readers hold the lock
  lock.Acquire(false);
  std::thread writer([&] {
    lock.Acquire(true);
    record("writer");
    lock.Release();
  });
  // The writer must be queued before the reader starts, or the reader could simply share the lock
  // and the order would prove nothing.
  ASSERT_TRUE(eventually([&] { return XMP_SharedLockProbe::WritersWaiting(lock) == 1; }));

  std::thread reader([&] {
    lock.Acquire(false);
    record("reader");
    lock.Release();
  });
  // The lock is only read-held, yet the third reader waits behind the writer.
  ASSERT_TRUE(eventually([&] { return XMP_SharedLockProbe::ReadersWaiting(lock) == 1; }));

  lock.Release();
  EXPECT_EQ(XMP_SharedLockProbe::WritersWaiting(lock), 1);  // one reader still holds it
  // The last read hold ends, which lets the writer in first and the waiting reader after it.
  lock.Release();
  writer.join();
  reader.join();
  // Both threads are joined, so order can be read without its mutex.
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(SharedLock, WriterExcludesAllAndAnyThreadMayRelease) {
  XMP_SharedLock lock;
  std::atomic<int> inside{0};
  // The thread ends while its exclusive hold stays in force, so the lock must not tie a hold to
  // the thread that took it.
  std::thread holder([&] { lock.Acquire(true); });
  holder.join();

  std::thread reader([&] {
    XMP_SharedLock::Guard guard(lock, false);
    inside = 1;
  });
  ASSERT_TRUE(eventually([&] { return XMP_SharedLockProbe::ReadersWaiting(lock) == 1; }));
  EXPECT_EQ(inside.load(), 0);

  lock.Release();  // taken by another thread, released by this one
  reader.join();
  EXPECT_EQ(inside.load(), 1);
  // Exclusive access can be had again just because the reader's guard gave up its hold at the end
  // of its scope; otherwise this line would block.
  XMP_SharedLock::Guard again(lock, true);
}

}  // namespace
