-- Schema 28: a cancel or a move of a bet's order closed without its answer gives the bet back.
--
-- The engine keeps off a bet while a cancel or a move of it is on its way (SkipThrottle 1), and the
-- job's own answer gives it back. A job closed as aborted never runs its answer: a start closes so
-- the jobs a killed run had started, Exit (and a new broker identity) those no reader had taken. The
-- trigger below does in that same write what the answer would have done:
--   - a whole change that had started may have reached the exchange: its order is held for a read
--     (processor/orders/order_hold.h tells the life of a hold), flagged and looked up at once (a
--     move's look-up also finds the order a move put in its place, and its job row keeps the order
--     it may have moved over the start, as a lost move's does); the engine waits for that read;
--   - a stake change's waiting bet goes no more: the engine decides again;
--   - a cancel the user asked for survives: a copy is queued (it runs after the next login when the
--     program is stopping), or, when its order is held, the hold's read sends it;
--   - the bet is given back to the engine unless another cancel or move of it is still open.
-- The procedure of a bet below the minimum stake resumes its tries at the start on its own, and
-- is left to it. Jobs inserted here never start, so the statement that marks the jobs never meets
-- them (SQLite finds the rows an update changes before its triggers run).
--
-- Whatever closes a job that way sets its Aborted to 1 in the same statement (the broker's marks,
-- "ERROR aborted"): a job's ordinary closing never sets it, so the trigger costs it nothing.
ALTER TABLE tbl_SysRetrieve2 ADD COLUMN Aborted INTEGER;
GO
CREATE TRIGGER trig_SysRetrieve2_ChangeAborted AFTER UPDATE OF Aborted ON tbl_SysRetrieve2
WHEN ifnull(NEW.Aborted, 0) <> 0 AND ifnull(OLD.Aborted, 0) = 0 AND NEW.process IN ('cancelOrders', 'replaceOrders')
BEGIN
    -- The order held, where the request may have gone.
    UPDATE tbl_Bets SET ReCheckRequired = 1
    WHERE ID = CAST(NEW.parameters AS INTEGER) AND NEW.Started IS NOT NULL
        AND ifnull(NEW.parameters2, '') = '' AND ifnull(IsBelowMin, 0) = 0 AND ifnull(Deleted, 0) = 0
        AND ifnull(BF_Bet_ID, 0) > 0 AND Status IN ('U', 'P') AND ifnull(ReCheckRequired, 0) <> 2;
    INSERT INTO tbl_OrderHolds (ID_Bet, BF_Bet_ID, Why, UserCancel)
    SELECT ID, BF_Bet_ID, CASE WHEN NEW.process = 'replaceOrders' THEN 'move lost' ELSE 'cancel lost' END,
           CASE WHEN ifnull(NEW.parameters3, '') = 'user' THEN 1 ELSE 0 END
    FROM tbl_Bets
    WHERE ID = CAST(NEW.parameters AS INTEGER) AND NEW.Started IS NOT NULL
        AND ifnull(NEW.parameters2, '') = '' AND ifnull(IsBelowMin, 0) = 0 AND ifnull(Deleted, 0) = 0
        AND ifnull(BF_Bet_ID, 0) > 0 AND Status IN ('U', 'P') AND ReCheckRequired = 1
    ON CONFLICT (ID_Bet) DO UPDATE SET BF_Bet_ID = excluded.BF_Bet_ID, Why = excluded.Why,
        UserCancel = max(UserCancel, excluded.UserCancel),
        Since = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime');
    -- A move's row names the order it may have moved, as a lost move's does.
    UPDATE tbl_SysRetrieve2 SET parameters3 = (SELECT CAST(h.BF_Bet_ID AS TEXT) FROM tbl_OrderHolds h
                                               WHERE h.ID_Bet = CAST(NEW.parameters AS INTEGER))
    WHERE ID = NEW.ID AND NEW.process = 'replaceOrders' AND NEW.Started IS NOT NULL
        AND EXISTS (SELECT 1 FROM tbl_OrderHolds h WHERE h.ID_Bet = CAST(NEW.parameters AS INTEGER)
                    AND h.Why = 'move lost');
    INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, priority, MaxAttempts, DateStart, note)
    SELECT 'listCurrentOrders', '"' || h.BF_Bet_ID || '"',
           CASE WHEN NEW.process = 'replaceOrders' THEN 'lost move' ELSE NULL END, 1,
           CASE WHEN NEW.process = 'replaceOrders' THEN 6 ELSE 3 END, NULL,
           'read of an order whose ' || NEW.process || ' job ' || NEW.ID || ' was closed without its answer'
    FROM tbl_OrderHolds h
    WHERE h.ID_Bet = CAST(NEW.parameters AS INTEGER) AND NEW.Started IS NOT NULL
        AND ifnull(NEW.parameters2, '') = '';
    -- The stake change that waits for this cancel goes no more.
    UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0
    WHERE NEW.process = 'cancelOrders' AND ifnull(NEW.parameters2, '') = ''
        AND ID = (SELECT ID_Scommessa_torun FROM tbl_Bets WHERE ID = CAST(NEW.parameters AS INTEGER))
        AND ifnull(Status, '') = '' AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0;
    -- The user's cancel, again, unless the hold's read sends it.
    INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters3, priority, MaxAttempts, DateStart, note)
    SELECT 'cancelOrders', NEW.parameters, 'user', 1, 1, NULL,
           'asked by the user; queued again: job ' || NEW.ID || ' was closed before its answer'
    FROM tbl_Bets b
    WHERE ifnull(NEW.parameters3, '') = 'user' AND b.ID = CAST(NEW.parameters AS INTEGER)
        AND ifnull(b.Deleted, 0) = 0 AND b.Status IN ('N', 'U', 'P')
        AND NOT EXISTS (SELECT 1 FROM tbl_OrderHolds h WHERE h.ID_Bet = b.ID AND h.UserCancel <> 0);
    -- The bet back to the engine.
    UPDATE tbl_Bets SET SkipThrottle = 0
    WHERE ID = CAST(NEW.parameters AS INTEGER) AND ifnull(SkipThrottle, 0) <> 0
        AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0 AND j.ID <> NEW.ID
                        AND j.process IN ('cancelOrders', 'replaceOrders') AND j.parameters = NEW.parameters);
END;
GO
-- A cancel the user asked for while the bet's placement is under way waits for the placement's
-- outcome in a hold of the bet with no order (BF_Bet_ID 0, Why 'placement'), which the write that
-- records the placement ends as a read ends a hold: the trigger's note says which it waited for.
DROP TRIGGER trig_Bets_HoldRead;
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
           CASE WHEN BF_Bet_ID = 0 THEN 'asked by the user, sent once the bet''s placement was decided'
                ELSE 'asked by the user, sent once its held order bf_bet_id=' || BF_Bet_ID || ' was read' END
    FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID AND UserCancel <> 0;
    DELETE FROM tbl_OrderHolds WHERE ID_Bet = NEW.ID;
END;
GO
-- What an earlier version left: placed bets kept off by a change that no open job carries any more
-- (one such job was closed aborted). The engine decides on them again.
UPDATE tbl_Bets SET SkipThrottle = 0
WHERE ifnull(SkipThrottle, 0) <> 0 AND ifnull(Deleted, 0) = 0 AND Status IN ('U', 'P')
    AND ifnull(IsBelowMin, 0) = 0 AND ifnull(ReCheckRequired, 0) <> 2 AND ifnull(BF_Bet_ID, 0) > 0
    AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0
                    AND (j.parameters = CAST(tbl_Bets.ID AS TEXT) OR j.parameters3 = CAST(tbl_Bets.ID AS TEXT)));
GO
