-- Schema 18: bets booked without the exchange's result.
--
-- A bet of a closed market whose cleared look-ups the exchange never decides is booked after a
-- bound as the books hold it, with a profit of 0.00, so that it does not hold its market's booking
-- for ever. BookedWithoutResult 1 marks such a bet, live or archived: when a later look at the
-- market's settled orders finds its order, the bet is recorded with the exchange's figures and the
-- market booked again. The rows are copied between the live and archived tables by name, so the
-- column is added to both.
ALTER TABLE tbl_Bets ADD COLUMN BookedWithoutResult INTEGER;
GO
ALTER TABLE tbl_Bets_old ADD COLUMN BookedWithoutResult INTEGER;
GO
