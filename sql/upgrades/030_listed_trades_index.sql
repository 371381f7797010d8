-- Schema 30: the main window's trades grid lists the trades of the followed event every second,
-- without the cancelled ones as installed. A busy day leaves hundreds of cancelled trades in an
-- event, each with the log of its bets in its note; by the market alone the grid read every one of
-- those rows only to drop it. These indexes hold, by market, only the trades that may be listed.
CREATE INDEX IX_tbl_Trades_Race_Listed ON tbl_Trades (ID_Race)
    WHERE Status IS NOT 'C' OR Error IS NOT NULL;
GO
CREATE INDEX IX_tbl_Trades_old_Race_Listed ON tbl_Trades_old (ID_Race)
    WHERE Status IS NOT 'C' OR Error IS NOT NULL;
GO
