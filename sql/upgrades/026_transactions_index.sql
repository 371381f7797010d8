-- Schema 26: the placements and moves queued since record cleaning counted the hour's, found
-- without the job rows between them.
--
-- The hour's cap is tested at every market the engine evaluates and in every write that queues a
-- placement or a move, each time counting the placements and moves queued after the newest job
-- record cleaning counted (engine::HourTransactions). By their ids alone that read every job row
-- queued since, each with the answer it keeps (a price poll's is kilobytes): a page or more each,
-- read again from the file whenever another connection has written. Only the placements and moves
-- are indexed, with what the count reads; the count names them as this index does (`+process`), so
-- that no other look-up of the job table takes this index for its own.
CREATE INDEX IX_tbl_SysRetrieve2_Transactions ON tbl_SysRetrieve2 (ID, process, result_txt)
    WHERE +process IN ('placeOrders', 'replaceOrders');
GO
