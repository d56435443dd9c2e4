/*
 * Walks the shell message catalogue by casting each index below the message count to the enum,
 * then checks that ids, receivers, payload lengths and attributes agree. An id is looked up
 * together with the side that receives it, so a known id sent to the wrong side counts as not
 * found. Accepted lengths are checked on both sides of their bounds for the messages that have
 * some.
 */
#include "shell/codec/shell_message.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tarvo::ShellMessage;
using tarvo::ShellMessageReceiver;

TEST(ShellMessageCatalogue, EveryIdIsUniqueDottedAndFoundOnlyByItsReceiver) {
  std::set<std::string> ids;
  for (int i = 0; i < tarvo::kShellMessageCount; ++i) {
    const auto message = static_cast<ShellMessage>(i);
    const tarvo::ShellMessageInfo& info = tarvo::shellMessageInfo(message);
    const std::string id = info.id;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(id.rfind("tarvo.", 0), 0u) << id;
    EXPECT_TRUE(ids.insert(id).second) << id;

    ShellMessage found{};
    ASSERT_TRUE(tarvo::findShellMessage(info.id, info.receiver, found)) << id;
    EXPECT_EQ(found, message);
    const auto other = info.receiver == ShellMessageReceiver::Processor ? ShellMessageReceiver::Controller
                                                                         : ShellMessageReceiver::Processor;
    EXPECT_FALSE(tarvo::findShellMessage(info.id, other, found)) << id;
  }
}

TEST(ShellMessageCatalogue, UnknownIdsAreNotFound) {
  ShellMessage found{};
  // Matching is exact: letter case, a trailing space and a mere prefix such as "tarvo.diag" each
  // make the lookup fail.
  for (const char* id : {"", "tarvo.", "tarvo.ccmap", "tarvo.ccMap ", "tarvo.diag", "other.ccMap"}) {
    EXPECT_FALSE(tarvo::findShellMessage(id, ShellMessageReceiver::Processor, found)) << id;
    EXPECT_FALSE(tarvo::findShellMessage(id, ShellMessageReceiver::Controller, found)) << id;
  }
  EXPECT_FALSE(tarvo::findShellMessage(nullptr, ShellMessageReceiver::Controller, found));
}

// Some messages need an exact length, such as 88 for Transport, while others take a range, such as
// 1 to 63 for Lifecycle. A message without a payload is refused even at length 0.
TEST(ShellMessageCatalogue, ReceiversAcceptOnlyTheirPayloadLengths) {
  const struct {
    ShellMessage message;
    uint64_t length;
    bool accepted;
  } cases[] = {
      {ShellMessage::HostFacts, 1312, true},
      {ShellMessage::HostFacts, 1311, false},
      {ShellMessage::HostFacts, 1313, false},
      {ShellMessage::Transport, 88, true},
      {ShellMessage::Transport, 87, false},
      {ShellMessage::Transport, 0, false},
      {ShellMessage::RuntimeDiagnostics, 0, false},
      {ShellMessage::RuntimeDiagnostics, 1, true},
      {ShellMessage::RuntimeDiagnostics, 65536, true},
      {ShellMessage::RuntimeDiagnostics, 65537, false},
      {ShellMessage::Lifecycle, 0, false},
      {ShellMessage::Lifecycle, 63, true},
      {ShellMessage::Lifecycle, 64, false},
      {ShellMessage::PresetLoaded, 0, true},  // a factory preset: empty id
      {ShellMessage::CcMap, 100000, true},
      {ShellMessage::TransportPoll, 0, false},  // carries "reset", no payload
      {ShellMessage::FeedDrain, 0, false},
      {ShellMessage::StageResourceSlot, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::shellPayloadAccepted(c.message, c.length), c.accepted)
        << tarvo::shellMessageId(c.message) << " length " << c.length;
  }
}

TEST(ShellMessageCatalogue, TheTransportPollAloneCarriesTheResetInteger) {
  for (int i = 0; i < tarvo::kShellMessageCount; ++i) {
    const auto& info = tarvo::shellMessageInfo(static_cast<ShellMessage>(i));
    // Comparing the two conditions for equality checks both directions: the poll must have the
    // reset attribute, and no other message may have it.
    EXPECT_EQ(info.attribute == tarvo::ShellMessageAttribute::Reset, info.message == ShellMessage::TransportPoll)
        << info.id;
  }
  EXPECT_STREQ(tarvo::shellMessageId(ShellMessage::TransportPoll), "tarvo.diag.transportPoll");
}

}  // namespace
