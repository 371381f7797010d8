-- Schema 21: what lifts betting slowed for want of funds, kept beside its count (nofunds).
--
-- nofunds_low: the account's funds to bet (availableToBetBalance) of the last read before the
-- count of refusals began, lowered by every read while it runs; the funds have grown once a read is
-- above it. nofunds_stake: the least money one placement refused for want of funds in the count took
-- from the funds to bet as it was sent (a back its size, a lay its liability); NULL while nothing is
-- counted. A start clears both.
INSERT INTO tbl_SysCfg (Codice, Category, value, ValueNum, Ord, [Default], DefaultValueNum, Isnumeric, [Min], [Max]) VALUES
    ('nofunds_low', 'SYSTEM', NULL, NULL, 18, NULL, NULL, 1, NULL, NULL),
    ('nofunds_stake', 'SYSTEM', NULL, NULL, 18, NULL, NULL, 1, NULL, NULL);
GO
