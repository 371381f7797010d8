-- Schema 23: holds on orders whose state an answer of the exchange left unknown.
--
-- A cancel or a move of a bet's order that the exchange refused as taken or lapsed, or whose answer
-- was lost, holds the order (processor/orders/order_hold.h tells the whole life): the program sends
-- nothing more of it of its own accord until a read of the order records the bet. One row per held
-- bet, written in the transaction that flags the bet and queues that read:
--   BF_Bet_ID   the order held (a bet that holds another order since is not held);
--   Why         'refused', 'cancel lost' or 'move lost', for the log and the trade's note;
--   UserCancel  1 when a cancel the user asked for waits for the read: it is queued again as the
--               hold ends, and sent if the order still rests.
-- The hold ends with the write that records the bet from a read (its recheck flag cleared), ends it
-- (deleted) or gives it the order a lost move put in place of the old one: the trigger below, in
-- that same write. A later flag of the bet (an ask that failed) holds nothing.
CREATE TABLE tbl_OrderHolds (
    ID_Bet     INTEGER PRIMARY KEY,
    BF_Bet_ID  INTEGER NOT NULL,
    Why        TEXT NOT NULL,
    UserCancel INTEGER NOT NULL DEFAULT 0,
    Since      TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')),
    CONSTRAINT FK_tbl_OrderHolds_tbl_Bets FOREIGN KEY (ID_Bet) REFERENCES tbl_Bets (ID) ON DELETE CASCADE
);
GO
CREATE TRIGGER trig_Bets_HoldRead AFTER UPDATE OF ReCheckRequired, Deleted, BF_Bet_ID ON tbl_Bets
WHEN (ifnull(NEW.ReCheckRequired, 0) = 0 OR ifnull(NEW.Deleted, 0) <> 0 OR NEW.BF_Bet_ID IS NOT OLD.BF_Bet_ID)
    AND EXISTS (SELECT 1 FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID)
BEGIN
    -- The user's cancel goes now, for whatever order the bet holds after the read; one the read
    -- recorded ended sends nothing and says so in the trade's note. The engine keeps off the bet
    -- until the cancel's answer, as it does while any cancel of it is on its way.
    UPDATE tbl_Bets SET SkipThrottle = 1
    WHERE ID = NEW.ID AND EXISTS (SELECT 1 FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID AND UserCancel <> 0);
    INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters3, priority, MaxAttempts, note)
    SELECT 'cancelOrders', CAST(NEW.ID AS TEXT), 'user', 1, 1,
           'asked by the user, sent once its held order bf_bet_id=' || BF_Bet_ID || ' was read'
    FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID AND UserCancel <> 0;
    DELETE FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID;
END;
GO
-- The holds an earlier version kept: a flagged bet whose order a cancel or move row of the last ten
-- minutes names.
INSERT INTO tbl_OrderHolds (ID_Bet, BF_Bet_ID, Why)
SELECT b.ID, b.BF_Bet_ID, 'refused or lost'
FROM tbl_Bets b
WHERE b.ReCheckRequired = 1 AND ifnull(b.BF_Bet_ID, 0) <> 0 AND ifnull(b.Deleted, 0) = 0
    AND EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE j.process IN ('cancelOrders', 'replaceOrders')
                AND j.parameters = CAST(b.ID AS TEXT)
                AND j.Datestamp >= strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-10 minutes')
                AND CAST(ifnull(j.parameters3, '') AS INTEGER) = b.BF_Bet_ID);
GO
