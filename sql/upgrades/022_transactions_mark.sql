-- Schema 22: what record cleaning's count of the hour's transactions covered, kept beside it.
--
-- transactions_hour: the local hour the count `transactions` is of ('YYYY-MM-DD HH:00:00.000').
-- transactions_job: the newest job row (tbl_SysRetrieve2.ID) when it was counted. The placements
-- and moves queued after it are added to the count where the hour's cap is tested; a mark of an
-- earlier hour, or none, has the hour's jobs counted afresh. The data reset clears both.
INSERT INTO tbl_SysCfg (Codice, Category, value, ValueNum, Ord, [Default], DefaultValueNum, Isnumeric, [Min], [Max]) VALUES
    ('transactions_hour', 'SYSTEM', NULL, 0, NULL, NULL, 0, 0, NULL, NULL),
    ('transactions_job', 'SYSTEM', NULL, NULL, NULL, NULL, NULL, 1, NULL, NULL);
GO
