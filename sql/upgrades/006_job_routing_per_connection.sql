-- Schema 6: the job routing moves onto the program's own connections, so that
-- outside tools (the sqlite3 shell, another program) can write to the job
-- table. The routing trigger trig_Insert calls a function only the program has;
-- each of the program's connections now creates it as a temporary trigger when
-- it opens, and the program finds job rows inserted by anyone else by looking
-- at the table. What stays in the file is plain SQL: the refusal of a queue
-- outside 0 to 31 and the placement job of every new bet.
--
-- The broker installation at start-up runs these blocks again.

DROP TRIGGER IF EXISTS trig_Insert;
GO
DROP TRIGGER IF EXISTS trig_SysRetrieve2_Queue;
GO
DROP TRIGGER IF EXISTS trig_Scommesse_Insert;
GO
-- A job on a queue that does not exist would never run: the insert is refused.
CREATE TRIGGER trig_SysRetrieve2_Queue BEFORE INSERT ON tbl_SysRetrieve2
WHEN NEW.queue < 0 OR NEW.queue > 31
BEGIN
    SELECT RAISE(ABORT, 'tbl_SysRetrieve2.queue must lie between 0 and 31 (0 = routed by priority)');
END;
GO
-- Every new bet with noTrig 0 is queued for placement on one of the order queues.
CREATE TRIGGER trig_Scommesse_Insert AFTER INSERT ON tbl_Bets
WHEN NEW.noTrig = 0 AND NEW.ID > 0
BEGIN
    INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, queue)
    VALUES ('placeOrders', CAST(NEW.ID AS TEXT), 1, 1, 16 + NEW.ID % 16);
END;
GO
