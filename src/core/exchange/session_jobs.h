#pragma once
// The job handlers of the account, image, session, service and cleaning jobs.
// Each runs inside the job processor's frame: it gets the job's context (its
// connection, fields and the settings read at the job's start), sets the
// columns it fills and returns how the job ends; the frame writes the closing.
// The self-test job `ping` is the processor's own.

#include <string>
#include <utility>
#include <vector>

#include "core/processor/processor.h"

namespace tarvolen::core::exchange {

// Every handler of this file with the process name it serves.
const std::vector<std::pair<std::string, processor::JobHandler>>& SessionJobHandlers();

// Registers every handler above with the job processor (once at start-up, before
// the broker takes work; registering again replaces them).
void RegisterSessionJobHandlers();

// The handlers one by one.
processor::JobOutcome Job_getAccountFunds(processor::JobContext& job);
processor::JobOutcome Job_getAccountDetails(processor::JobContext& job);
processor::JobOutcome Job_listCurrencyRates(processor::JobContext& job);
processor::JobOutcome Job_KeepAlive(processor::JobContext& job);
processor::JobOutcome Job_LogOut(processor::JobContext& job);
processor::JobOutcome Job_getTimeFormSilk(processor::JobContext& job);
processor::JobOutcome Job_getChart(processor::JobContext& job);
processor::JobOutcome Job_kill_proc(processor::JobContext& job);
processor::JobOutcome Job_TrackMetric(processor::JobContext& job);
processor::JobOutcome Job_TrackEvent(processor::JobContext& job);
processor::JobOutcome Job_PlayWav(processor::JobContext& job);
processor::JobOutcome Job_record_cleaning_1(processor::JobContext& job);
processor::JobOutcome Job_record_cleaning_2(processor::JobContext& job);
processor::JobOutcome Job_record_cleaning_3(processor::JobContext& job);
processor::JobOutcome Job_record_cleaning_4(processor::JobContext& job);

// The file a silk image is stored as: "*" and "/" removed, ".png"/".jpg" made ".bmp",
// reduced to letters, digits, ".", "-" and "_". Empty when nothing usable is left.
std::string SilkFileName(const std::string& silkPath);

}  // namespace tarvolen::core::exchange
