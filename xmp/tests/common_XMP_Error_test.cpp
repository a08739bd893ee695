/*
 * Checks how an error with a severity is offered to a client callback and then either passed over
 * or thrown. ReportFileError calls the record's WrapperProc, which calls ClientProc, which logs
 * the report in Client and gives the configured answer. The record carries the notification count
 * from call to call, so the scenarios are sequences of steps on one record. ForwardMetaError is
 * checked as another way into the same record.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "xmpcore/XMP_Error.hpp"

namespace {

struct Client {
  bool answer = true;
  // Makes ClientProc throw after logging, so a call that threw still counts in seen.
  bool throws = false;
  std::vector<std::string> seen;  // "<path>|<severity>|<id>|<message>"
};

bool ClientProc(void* context, XMP_StringPtr filePath, XMP_ErrorSeverity severity, XMP_Int32 id,
                XMP_StringPtr message) {
  auto* client = static_cast<Client*>(context);
  client->seen.push_back(std::string(filePath) + "|" + std::to_string(severity) + "|" +
                         std::to_string(id) + "|" + message);
  if (client->throws) throw std::runtime_error("client failure");
  return client->answer;
}

// What the client side installs: a throw out of the client is the answer false.
bool WrapperProc(XMPFiles_ErrorCallbackProc clientProc, void* context, XMP_StringPtr filePath,
                 XMP_ErrorSeverity severity, XMP_Int32 id, XMP_StringPtr message) {
  try {
    return clientProc(context, filePath, severity, id, message);
  } catch (...) {
    // No exception crosses back into the reporting code; it sees a refusal, which makes even a
    // recoverable error get thrown.
    return false;
  }
}

// One ReportFileError call and its expected effects. The two effects are independent: an error can
// be thrown without having been offered, and offered without being thrown.
struct Step {
  XMP_ErrorSeverity severity;
  bool answer;
  bool offered;  // the client saw it
  bool thrown;   // the report threw it on
};

struct Scenario {
  const char* what;
  bool withClient;
  XMP_Uns32 limit;
  std::vector<Step> steps;
};

// With limit 1, the first severity 1 uses up the count and the second is just thrown; severity 2
// is higher, so the count restarts and one more is offered. A severity 0 that is not offered is
// neither thrown nor affected by the answer, since nobody was asked. With limit 2, the third
// severity 0 is skipped the same way, and severity 1 then gets two offers of its own.
const Scenario kScenarios[] = {
    {"limit 1: one per top severity, lower ones skipped uncounted",
     true,
     1,
     {{1, true, true, true},
      {1, true, false, true},
      {2, true, true, true},
      {2, true, false, true},
      {0, true, false, false},
      {0, false, false, false}}},
    {"limit 0: everything offered",
     true,
     0,
     {{2, true, true, true},
      {1, true, true, true},
      {0, true, true, false},
      {0, false, true, true}}},
    {"limit 2 restarts its count on a higher severity",
     true,
     2,
     {{0, true, true, false},
      {0, true, true, false},
      {0, false, false, false},
      {1, true, true, true},
      {1, true, true, true},
      {1, true, false, true}}},
    {"no client: recoverable skipped, the rest thrown",
     false,
     1,
     {{0, true, false, false}, {3, true, false, true}}},
};

TEST(ReportFileError, NotificationRule) {
  for (const Scenario& scenario : kScenarios) {
    Client client;
    // Lives across the steps of one scenario, since the count under test is kept from one report
    // to the next.
    XMPFiles_ErrorCallbackInfo record;
    record.filePath = "/tmp/a.jpg";
    if (scenario.withClient) {
      record.wrapperProc = &WrapperProc;
      record.clientProc = &ClientProc;
      record.context = &client;
    }
    record.limit = scenario.limit;

    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      client.answer = step.answer;
      const size_t seenBefore = client.seen.size();
      // Needs to be new in each step: an error object already offered is not offered again, which
      // would hide the effect of the limit.
      XMP_Error error(kXMPErr_BadXML, "XML parsing failure");
      bool thrown = false;
      try {
        // The null path makes the report fall back to the path stored in the record.
        ReportFileError(record, step.severity, error, nullptr);
      } catch (const XMP_Error& rethrown) {
        thrown = true;
        EXPECT_EQ(rethrown.GetID(), kXMPErr_BadXML);
      }
      EXPECT_EQ(client.seen.size() > seenBefore, step.offered) << scenario.what << ", step " << i;
      EXPECT_EQ(thrown, step.thrown) << scenario.what << ", step " << i;
    }
  }
}

TEST(ReportFileError, OffersAnErrorOnceAndPassesThePath) {
  Client client;
  XMPFiles_ErrorCallbackInfo record;
  record.wrapperProc = &WrapperProc;
  record.clientProc = &ClientProc;
  record.context = &client;
  record.filePath = "/stored/path";
  record.limit = 0;

  XMP_Error error(kXMPErr_NoFile, "XMPFiles: file does not exist");
  // A path given in the call wins over the stored one, as the first entry of seen shows.
  ReportFileError(record, kXMPErrSev_Recoverable, error, "/given/path");
  EXPECT_TRUE(error.IsNotified());
  // The catch-all of the file object reports it again as fatal: thrown on, not offered again.
  EXPECT_THROW(ReportFileError(record, kXMPErrSev_FileFatal, error, nullptr), XMP_Error);
  // Same id and text, but a new object, so it is offered. The mark belongs to the error object,
  // not to the kind of error.
  XMP_Error other(kXMPErr_NoFile, "XMPFiles: file does not exist");
  EXPECT_THROW(ReportFileError(record, kXMPErrSev_FileFatal, other, nullptr), XMP_Error);
  EXPECT_EQ(client.seen,
            (std::vector<std::string>{"/given/path|0|111|XMPFiles: file does not exist",
                                      "/stored/path|2|111|XMPFiles: file does not exist"}));
}

TEST(ReportFileError, ThrowingClientMeansStop) {
  // answer keeps its default of true, so the throw expected below can come just from the exception
  // inside the client.
  Client client{.throws = true};
  XMPFiles_ErrorCallbackInfo record;
  record.wrapperProc = &WrapperProc;
  record.clientProc = &ClientProc;
  record.context = &client;
  XMP_Error error(kXMPErr_BadXML, "XML parsing failure");
  EXPECT_THROW(ReportFileError(record, kXMPErrSev_Recoverable, error, nullptr), XMP_Error);
  EXPECT_EQ(client.seen.size(), 1u);
}

TEST(ForwardMetaError, ReportsIntoTheFileRecord) {
  Client client;
  XMPFiles_ErrorCallbackInfo record;
  record.wrapperProc = &WrapperProc;
  record.clientProc = &ClientProc;
  record.context = &client;
  record.filePath = "/f";

  // The client accepts this recoverable problem, so the call returns true and the caller may carry
  // on.
  EXPECT_TRUE(ForwardMetaError(&record, kXMPErrSev_Recoverable, kXMPErr_BadRDF, "bad rdf"));
  try {
    ForwardMetaError(&record, kXMPErrSev_OperationFatal, kXMPErr_BadXMP, "bad xmp");
    // Reached just when the call above returns; without it a missing throw would go unnoticed.
    ADD_FAILURE() << "a fatal problem must be thrown";
  } catch (const XMP_Error& error) {
    EXPECT_EQ(error.GetID(), kXMPErr_BadXMP);
    EXPECT_STREQ(error.GetErrMsg(), "bad xmp");
  }
  EXPECT_EQ(client.seen, (std::vector<std::string>{"/f|0|202|bad rdf", "/f|1|203|bad xmp"}));
}

}  // namespace
