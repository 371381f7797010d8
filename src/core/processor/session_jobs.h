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

namespace tarvolen::core::processor {

// Every handler of this file with the process name it serves.
const std::vector<std::pair<std::string, JobHandler>>& SessionJobHandlers();

// Registers every handler above with the job processor (once at start-up, before
// the broker takes work; registering again replaces them).
void RegisterSessionJobHandlers();

// The handlers one by one.
JobOutcome Job_getAccountFunds(JobContext& job);
JobOutcome Job_getAccountDetails(JobContext& job);
JobOutcome Job_listCurrencyRates(JobContext& job);
JobOutcome Job_KeepAlive(JobContext& job);
JobOutcome Job_LogOut(JobContext& job);
JobOutcome Job_getTimeFormSilk(JobContext& job);
JobOutcome Job_getChart(JobContext& job);
JobOutcome Job_kill_proc(JobContext& job);
JobOutcome Job_TrackMetric(JobContext& job);
JobOutcome Job_TrackEvent(JobContext& job);
JobOutcome Job_PlayWav(JobContext& job);
JobOutcome Job_record_cleaning_1(JobContext& job);
JobOutcome Job_record_cleaning_2(JobContext& job);
JobOutcome Job_record_cleaning_3(JobContext& job);
JobOutcome Job_record_cleaning_4(JobContext& job);

// The file a silk image is stored as: "*" and "/" removed, ".png"/".jpg" made ".bmp",
// reduced to letters, digits, ".", "-" and "_". Empty when nothing usable is left.
std::string SilkFileName(const std::string& silkPath);

}  // namespace tarvolen::core::processor
