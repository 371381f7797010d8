-- Schema 27: a market's bets that still count, found without its cancelled ones.
--
-- At every market the engine evaluates, and after every trade it opens, it reads the market's
-- bets that are not deleted: those its delete and update conditions may act on, and those its
-- returns are worked out from. By the market alone that read every bet of it, the day's cancelled
-- ones too (a market traded all day by a fill-or-kill strategy holds hundreds). The index leads
-- with the term those reads name, so that they seek past the deleted bets, in bet order.
CREATE INDEX IX_tbl_Bets_Race_Undeleted ON tbl_Bets (ID_Race, ifnull(Deleted, 0));
GO
