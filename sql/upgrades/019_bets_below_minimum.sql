-- Schema 19: the state of the procedure of a bet below the minimum stake.
--
-- Such a bet goes out with the minimum added at a holding price; its surplus is then cancelled and
-- the rest moved to the bet's price, in tries a few seconds apart. One row per bet that entered the
-- procedure: the order at the holding price its tries are for (BF_Bet_ID), the try under way (Try:
-- 1 to 3 reduce the order and move it, 4 to 6 cancel the whole order) and whether a move to the
-- bet's price was tried (MoveTried). A try does nothing once its bet holds another order or is no
-- longer below the minimum, and a start goes on with the procedure of every bet still in it from
-- here. The row goes with its bet.
CREATE TABLE tbl_BetsBelowMin (
    ID_Bet     INTEGER PRIMARY KEY,
    BF_Bet_ID  INTEGER NOT NULL,
    Try        INTEGER NOT NULL,
    MoveTried  INTEGER NOT NULL DEFAULT 0,
    LastUpdate TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    CONSTRAINT FK_tbl_BetsBelowMin_tbl_Bets FOREIGN KEY (ID_Bet) REFERENCES tbl_Bets (ID) ON DELETE CASCADE
);
GO
