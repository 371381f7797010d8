-- The routing triggers. Installed with the database and installed again by the
-- broker installation at start-up (so this file only drops and creates them).
--
-- trig_Insert hands every new job to its queue through usp_QueueJob, which
-- chooses the queue (a named queue stays; priority 0 goes to 0 for "focus",
-- else 1 + ID mod 12; other priorities to 16 + ID mod 16), refuses a queue
-- outside 0 to 31, and hands the id to the broker after the insert commits.
-- The clock and trigger jobs never wait for their DateStart.

DROP TRIGGER IF EXISTS trig_Insert;
GO
DROP TRIGGER IF EXISTS trig_Scommesse_Insert;
GO
CREATE TRIGGER trig_Insert AFTER INSERT ON tbl_SysRetrieve2
BEGIN
    SELECT usp_QueueJob(NEW.ID, NEW.priority, NEW.queue, NEW.parameters2,
                        CASE WHEN NEW.process IN ('sp_main', 'trigbet') THEN NULL ELSE NEW.DateStart END);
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
