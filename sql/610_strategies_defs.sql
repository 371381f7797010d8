-- The compiled bet steps: one row per bet step in use of each compiled strategy,
-- written by the strategy parser from the strategy's document. The condition and
-- expression texts are the users' SQL as composed by the parser; the rule
-- compiler turns them into prepared statements.

CREATE TABLE tbl_Strategies_defs (
    ID_Strategy                 INTEGER NOT NULL,
    nBet                        INTEGER NOT NULL,
    OrderType                   TEXT COLLATE NOCASE NOT NULL,
    bidtype                     TEXT COLLATE NOCASE,
    epure_prices                TEXT COLLATE NOCASE,
    Stakes_offset               REAL,
    place_condition             TEXT COLLATE NOCASE,
    place_price                 TEXT COLLATE NOCASE,
    price_criteria              TEXT COLLATE NOCASE,
    price_adjust                REAL,
    price_bet_ref               INTEGER,
    place_minprice              TEXT COLLATE NOCASE,
    place_maxprice              TEXT COLLATE NOCASE,
    runner_order_criteria       TEXT COLLATE NOCASE,
    place_min_back_price        REAL,
    place_max_back_price        REAL,
    place_min_lay_price         REAL,
    place_max_lay_price         REAL,
    place_size                  TEXT COLLATE NOCASE,
    betting_time_range_lower    TEXT COLLATE NOCASE,
    betting_time_range_upper    TEXT COLLATE NOCASE,
    place_minsize               TEXT COLLATE NOCASE,
    place_maxsize               TEXT COLLATE NOCASE,
    bet_size_is_target_amount   TEXT COLLATE NOCASE,
    place_persistence           TEXT COLLATE NOCASE,
    place_closetrade_oncreate   TEXT COLLATE NOCASE,
    place_closetrade            TEXT COLLATE NOCASE,
    place_remove_check          TEXT COLLATE NOCASE,
    place_remove_check_oncreate TEXT COLLATE NOCASE,
    update_condition            TEXT COLLATE NOCASE,
    update_option               TEXT COLLATE NOCASE,
    update_interval             TEXT COLLATE NOCASE,
    delete_condition            TEXT COLLATE NOCASE,
    delete_closetrade           TEXT COLLATE NOCASE,
    delete_remove_check         TEXT COLLATE NOCASE,
    use_lacking_capital         TEXT COLLATE NOCASE,
    only_first_bet_trigs_trade  TEXT COLLATE NOCASE,
    clear_input_oncreate        TEXT COLLATE NOCASE,
    clear_input_onmatch         TEXT COLLATE NOCASE,
    clear_input_ondelete        TEXT COLLATE NOCASE,
    market_status               TEXT COLLATE NOCASE,
    Active                      INTEGER DEFAULT 0,
    CONSTRAINT PK_tbl_Strategies_defs PRIMARY KEY (ID_Strategy, nBet)
);
GO
CREATE INDEX IX_tbl_Strategies_defs_ID_Strategy ON tbl_Strategies_defs (ID_Strategy);
CREATE INDEX IX_tbl_Strategies_defs_nBet ON tbl_Strategies_defs (nBet);
GO

-- The price ladder as rows: ct 1 to 350 and the price, band by band.
CREATE VIEW vw_Ladder AS
WITH RECURSIVE n(ct) AS (SELECT 1 UNION ALL SELECT ct + 1 FROM n WHERE ct < 350)
SELECT ct,
       round(CASE
           WHEN ct <= 100 THEN 1.00 + ct * 0.01
           WHEN ct <= 150 THEN 2.00 + (ct - 100) * 0.02
           WHEN ct <= 170 THEN 3.00 + (ct - 150) * 0.05
           WHEN ct <= 190 THEN 4.00 + (ct - 170) * 0.10
           WHEN ct <= 210 THEN 6.00 + (ct - 190) * 0.20
           WHEN ct <= 230 THEN 10.00 + (ct - 210) * 0.50
           WHEN ct <= 240 THEN 20.00 + (ct - 230) * 1.00
           WHEN ct <= 250 THEN 30.00 + (ct - 240) * 2.00
           WHEN ct <= 260 THEN 50.00 + (ct - 250) * 5.00
           ELSE 100.00 + (ct - 260) * 10.00
       END, 2) AS odd
FROM n;
GO
