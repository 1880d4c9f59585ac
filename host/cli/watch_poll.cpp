#include "cli/watch_poll.h"

#include <algorithm>
#include <string>

#include "cli/status_query.h"
#include "common/channel_io.h"
#include "common/status_record.h"
#include "platform/posix/settings/registry_reader.h"

namespace tandril::cli {

std::chrono::seconds StatusPollSetting() {
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return std::chrono::seconds(0);
  }
  return PollInterval(posix::MachineSetting(text, kWatchKey, kStatusPollValue));
}

int PollStatus(const host::Module &module, const std::vector<host::Peripheral> &printers) {
  int recorded = 0;
  for (const host::Peripheral &printer : printers) {
    host::ChannelScope channel;
    if (!channel.Open(module, printer.id)) {
      continue;
    }
    StatusAnswer answer;
    const QueryOutcome outcome = QueryStatus(module, channel.get(), kPollAnswerWait, answer);
    channel.Close();
    if (outcome == QueryOutcome::kAnswered &&
        host::RecordStatus(printer.id, host::StatusRecordFrom(answer.status, "tandril watch"))) {
      ++recorded;
    }
  }
  return recorded;
}

}  // namespace tandril::cli
