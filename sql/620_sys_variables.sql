-- The strategy variables: the @name tokens that conditions and expressions may use.
-- Funct holds the SQLite query that gives the variable's value from the parameters
-- @id_strategy, @id_race, @id_horse, @id_trade and @nbet, or 'cpp:' and the name of
-- the provider in the program that computes it.

CREATE TABLE tbl_SysVariables (
    Name        TEXT COLLATE NOCASE NOT NULL PRIMARY KEY,
    Declaration TEXT COLLATE NOCASE,
    Funct       TEXT COLLATE NOCASE
);
GO

INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('active_markets', 'declare @active_markets int',
    'SELECT count(*) FROM (SELECT ID_Race FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ifnull(Deleted,0)=0 AND Status IN (''O'',''F'') UNION SELECT @id_race)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('average_price', 'declare @average_price numeric(18,2)',
    'SELECT CASE WHEN count(*)=0 THEN NULL WHEN ifnull(sum(Size),0)=0 THEN 0 ELSE sum(Size*Price)/sum(Size) END FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=@nbet AND ifnull(Deleted,0)=0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('base_rate', 'declare @base_rate numeric(18,6)',
    'SELECT marketBaseRate FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('best_back_price', 'declare @best_back_price numeric(18,2)',
    'SELECT B1_Price FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('best_lay_price', 'declare @best_lay_price numeric(18,2)',
    'SELECT L1_Price FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bet_price', 'declare @bet_price numeric(18,2)',
    'cpp:bet_price');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bet_size', 'declare @bet_size numeric(18,6)',
    'cpp:bet_size');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bf_order_index', 'declare @bf_order_index int',
    'SELECT order_index FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bf_market_id', 'declare @bf_market_id varchar(50)',
    'SELECT BFMarketID_W_J FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bf_selection_id', 'declare @bf_selection_id varchar(50)',
    'SELECT BFSelectionID FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('bid_type', 'declare @bid_type varchar(max)',
    'SELECT bidtype FROM tbl_Strategies_defs WHERE ID_Strategy=@id_strategy AND nBet=@nbet');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('capital', 'declare @capital numeric(18,2)',
    'cpp:capital');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('competition', 'declare @competition varchar(max)',
    'SELECT Competition FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_bets', 'declare @count_of_bets int',
    'SELECT count(*) FROM tbl_Bets WHERE ID_Trade=@id_trade AND Status NOT IN (''L'',''V'',''C'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_nbet', 'declare @count_of_nbet int',
    'SELECT count(*) FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=@nbet');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_market_open_trades', 'declare @count_of_market_open_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND Status=''O'' AND (ifnull(Deleted,0)=0 OR (SELECT repeat_layed_bet FROM tbl_Strategies WHERE ID=@id_strategy)<>''n'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_market_trades', 'declare @count_of_market_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND (ifnull(Deleted,0)=0 OR (SELECT repeat_layed_bet FROM tbl_Strategies WHERE ID=@id_strategy)<>''n'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_selection_open_trades', 'declare @count_of_selection_open_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ID_Horse=@id_horse AND Status=''O'' AND (ifnull(Deleted,0)=0 OR (SELECT repeat_layed_bet FROM tbl_Strategies WHERE ID=@id_strategy)<>''n'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_selection_trades', 'declare @count_of_selection_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ID_Horse=@id_horse AND (ifnull(Deleted,0)=0 OR (SELECT repeat_layed_bet FROM tbl_Strategies WHERE ID=@id_strategy)<>''n'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_selections', 'declare @count_of_selections int',
    'SELECT count(*) FROM (SELECT ID_Horse FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND Status IN (''O'',''F'') AND (ifnull(Deleted,0)=0 OR (SELECT repeat_layed_bet FROM tbl_Strategies WHERE ID=@id_strategy)<>''n'') UNION SELECT @id_horse)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('count_of_trade_bets', 'declare @count_of_trade_bets int',
    'SELECT count(*) FROM tbl_Bets WHERE ID_Trade=@id_trade AND Status NOT IN (''L'',''V'',''C'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('country_code', 'declare @country_code varchar(max)',
    'SELECT CountryCode FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('daily_stop_profit_lower', 'declare @daily_stop_profit_lower int',
    'cpp:daily_stop_profit_lower');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('daily_stop_profit_upper', 'declare @daily_stop_profit_upper int',
    'cpp:daily_stop_profit_upper');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('days_since_last_run', 'declare @days_since_last_run int',
    'SELECT ifnull((SELECT Days_Since_Last_Run FROM tbl_Horses WHERE ID=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('discounted_base_rate', 'declare @discounted_base_rate numeric(18,6)',
    'SELECT ifnull((SELECT marketBaseRate FROM tbl_Races WHERE ID=@id_race),5)*100.0*fun_GetCfgDbl(''bf_fee_discount'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('draw_price', 'declare @draw_price numeric(18,2)',
    'SELECT CASE WHEN d<0 THEN 0 ELSE d END FROM (SELECT CASE WHEN bs>ls THEN (be-le)/(bs-ls) WHEN ls>bs THEN (le-be)/(ls-bs) END AS d FROM (SELECT ifnull(sum(CASE WHEN BidType=''B'' THEN Size END),0) AS bs, ifnull(sum(CASE WHEN BidType=''L'' THEN Size END),0) AS ls, ifnull(sum(CASE WHEN BidType=''B'' THEN Size*(Price-1) END),0) AS be, ifnull(sum(CASE WHEN BidType=''L'' THEN Size*(Price-1) END),0) AS le FROM tbl_Bets WHERE ID_Trade=@id_trade AND ifnull(Deleted,0)=0))');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('draw_size', 'declare @draw_size numeric(18,2)',
    'SELECT abs(bs-ls) FROM (SELECT ifnull(sum(CASE WHEN BidType=''B'' THEN Size END),0) AS bs, ifnull(sum(CASE WHEN BidType=''L'' THEN Size END),0) AS ls, ifnull(sum(CASE WHEN BidType=''B'' THEN Size*(Price-1) END),0) AS be, ifnull(sum(CASE WHEN BidType=''L'' THEN Size*(Price-1) END),0) AS le FROM tbl_Bets WHERE ID_Trade=@id_trade AND ifnull(Deleted,0)=0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('edge_manual_price', 'declare @edge_manual_price numeric(18,2)',
    'SELECT CASE WHEN e.be>e.le THEN r.L1_Price ELSE r.B1_Price END FROM (SELECT ifnull(sum(CASE WHEN BidType=''B'' THEN Size END),0) AS bs, ifnull(sum(CASE WHEN BidType=''L'' THEN Size END),0) AS ls, ifnull(sum(CASE WHEN BidType=''B'' THEN Size*(Price-1) END),0) AS be, ifnull(sum(CASE WHEN BidType=''L'' THEN Size*(Price-1) END),0) AS le FROM tbl_Bets WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND (@id_strategy=0 OR ID_Strategy=@id_strategy) AND (@id_trade=0 OR ID_Trade=@id_trade) AND ifnull(Deleted,0)=0) e LEFT JOIN tbl_Races_Horses r ON r.ID_Race=@id_race AND r.ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('edge_manual_size', 'declare @edge_manual_size numeric(18,2)',
    'cpp:edge_manual_size');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('edge_price', 'declare @edge_price numeric(18,2)',
    'SELECT CASE WHEN e.be>e.le THEN r.L1_Price ELSE r.B1_Price END FROM (SELECT ifnull(sum(CASE WHEN BidType=''B'' THEN Size END),0) AS bs, ifnull(sum(CASE WHEN BidType=''L'' THEN Size END),0) AS ls, ifnull(sum(CASE WHEN BidType=''B'' THEN Size*(Price-1) END),0) AS be, ifnull(sum(CASE WHEN BidType=''L'' THEN Size*(Price-1) END),0) AS le FROM tbl_Bets WHERE ID_Trade=@id_trade AND ifnull(Deleted,0)=0) e LEFT JOIN tbl_Races_Horses r ON r.ID_Race=@id_race AND r.ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('edge_size', 'declare @edge_size numeric(18,2)',
    'cpp:edge_size');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('event_type', 'declare @event_type varchar(max)',
    'SELECT eventType FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('fees', 'declare @fees numeric(18,6)',
    'SELECT (SELECT marketBaseRate FROM tbl_Races WHERE ID=@id_race)*fun_GetCfgDbl(''bf_fee_discount'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('flag', 'declare @flag int',
    'SELECT ifnull((SELECT RedFlag FROM tbl_Horses WHERE ID=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('form', 'declare @form varchar(max)',
    'SELECT Form FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_01', 'declare @global_01 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_01'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_02', 'declare @global_02 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_02'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_03', 'declare @global_03 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_03'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_04', 'declare @global_04 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_04'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_05', 'declare @global_05 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_05'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_06', 'declare @global_06 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_06'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_07', 'declare @global_07 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_07'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('global_08', 'declare @global_08 numeric(18,6)',
    'SELECT fun_GetCfgDbl(''global_08'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('historical_net_profit', 'declare @historical_net_profit numeric(18,2)',
    'SELECT ifnull(TotalPL,0)+ifnull(TotalBFTaxes,0) FROM tbl_Strategies WHERE ID=@id_strategy');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('last_reset_historical_profit', 'declare @last_reset_historical_profit numeric(18,2)',
    'SELECT ifnull((SELECT LastResetHistoricalPL FROM tbl_Strategies WHERE ID=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('horse_name', 'declare @horse_name varchar(max)',
    'SELECT Nome FROM tbl_Horses WHERE ID=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('horse_note', 'declare @horse_note varchar(max)',
    'SELECT HorseNotes FROM tbl_Horses WHERE ID=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('id_favourite_1', 'declare @id_favourite_1 int',
    'SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race=@id_race AND Status=''ACTIVE'' AND QuotaBF>0 ORDER BY QuotaBF, ID LIMIT 1 OFFSET 0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('id_favourite_2', 'declare @id_favourite_2 int',
    'SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race=@id_race AND Status=''ACTIVE'' AND QuotaBF>0 ORDER BY QuotaBF, ID LIMIT 1 OFFSET 1');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('id_favourite_3', 'declare @id_favourite_3 int',
    'SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race=@id_race AND Status=''ACTIVE'' AND QuotaBF>0 ORDER BY QuotaBF, ID LIMIT 1 OFFSET 2');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('id_race_next', 'declare @id_race_next int',
    'SELECT max(o.ID) FROM tbl_Races c JOIN tbl_Races o ON o.ID>c.ID AND o.Racecourse=c.Racecourse AND o.marketType=c.marketType WHERE c.ID=@id_race AND (strftime(''%s'', substr(c.Data,1,13)||'':00:00'') - strftime(''%s'', substr(o.Data,1,13)||'':00:00''))/3600 < 8');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('id_race_prev', 'declare @id_race_prev int',
    'SELECT max(o.ID) FROM tbl_Races c JOIN tbl_Races o ON o.ID<c.ID AND o.Racecourse=c.Racecourse AND o.marketType=c.marketType WHERE c.ID=@id_race AND (strftime(''%s'', substr(c.Data,1,13)||'':00:00'') - strftime(''%s'', substr(o.Data,1,13)||'':00:00''))/3600 < 8');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('initial_capital', 'declare @initial_capital numeric(18,2)',
    'cpp:initial_capital');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('input_price', 'declare @input_price numeric(18,2)',
    'SELECT ifnull((SELECT CustomValue3 FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_anyhorse_selected', 'declare @is_anyhorse_selected int',
    'SELECT max(Selected) FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Strategy=@id_strategy');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_horse_selected', 'declare @is_horse_selected int',
    'SELECT ifnull((SELECT Selected FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_in_play', 'declare @is_in_play bit',
    'SELECT ifnull((SELECT in_play FROM tbl_Races WHERE ID=@id_race),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_market_selected', 'declare @is_market_selected bit',
    'SELECT ifnull((SELECT Selected FROM tbl_Races_Strategies WHERE ID_Race=@id_race AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('jockey_name', 'declare @jockey_name varchar(max)',
    'SELECT Jockey FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('lp_place', 'declare @lp_place numeric(18,2)',
    'SELECT CASE WHEN m.ID IS NULL THEN 0 ELSE (SELECT QuotaBF FROM tbl_Races_Horses WHERE ID_Race=m.ID AND ID_Horse=@id_horse) END FROM tbl_Races c LEFT JOIN tbl_Races m ON m.ID_EventType=c.ID_EventType AND m.EventName=c.EventName AND m.Data=c.Data AND m.marketType=''PLACE'' WHERE c.ID=@id_race LIMIT 1');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('lp_win', 'declare @lp_win numeric(18,2)',
    'SELECT CASE WHEN m.ID IS NULL THEN 0 ELSE (SELECT QuotaBF FROM tbl_Races_Horses WHERE ID_Race=m.ID AND ID_Horse=@id_horse) END FROM tbl_Races c LEFT JOIN tbl_Races m ON m.ID_EventType=c.ID_EventType AND m.EventName=c.EventName AND m.Data=c.Data AND m.marketType=''WIN'' WHERE c.ID=@id_race LIMIT 1');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('manual_input_price', 'declare @manual_input_price numeric(18,2)',
    'SELECT ifnull((SELECT CustomValue1 FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('manual_input_size', 'declare @manual_input_size numeric(18,2)',
    'SELECT ifnull((SELECT CustomValue1b FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_losing_trades', 'declare @market_losing_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ifnull(Deleted,0)=0 AND Status=''F'' AND NetProfit<0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_matched_trades', 'declare @market_matched_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ifnull(Deleted,0)=0 AND Status=''F''');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_name', 'declare @market_name varchar(max)',
    'SELECT RaceType FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('event_name', 'declare @event_name varchar(max)',
    'SELECT EventName FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_profit', 'declare @market_profit numeric(18,2)',
    'SELECT ifnull(sum(NetProfit),0) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_tot_trades', 'declare @market_tot_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ifnull(Deleted,0)=0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_type', 'declare @market_type varchar(max)',
    'SELECT marketType FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('market_winning_trades', 'declare @market_winning_trades int',
    'SELECT count(*) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ifnull(Deleted,0)=0 AND Status=''F'' AND NetProfit>0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('matched_size', 'declare @matched_size numeric(18,2)',
    'SELECT ifnull(sum(Size),0) FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=@nbet');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('max_matched_price', 'declare @max_matched_price numeric(18,2)',
    'SELECT Max_PriceW FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('min_matched_price', 'declare @min_matched_price numeric(18,2)',
    'SELECT Min_PriceW FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('number', 'declare @number int',
    'SELECT CAST(Numero AS INTEGER) FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('number_of_winners', 'declare @number_of_winners int',
    'SELECT ifnull((SELECT numberOfWinners FROM tbl_Races WHERE ID=@id_race),1)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('original_price', 'declare @original_price numeric(18,2)',
    'SELECT ifnull((SELECT OriginalPrice FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=@nbet ORDER BY ID DESC LIMIT 1),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('original_size', 'declare @original_size numeric(18,2)',
    'SELECT ifnull((SELECT OriginalSize FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=@nbet ORDER BY ID DESC LIMIT 1),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('overround_all_bets', 'declare @overround_all_bets bit',
    'cpp:overround_all_bets');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('overround_back', 'declare @overround_back numeric(18,2)',
    'SELECT ifnull((SELECT Overround_Back_W FROM tbl_Races WHERE ID=@id_race),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('overround_lay', 'declare @overround_lay numeric(18,2)',
    'SELECT ifnull((SELECT Overround_Lay_W FROM tbl_Races WHERE ID=@id_race),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('owner_name', 'declare @owner_name varchar(max)',
    'SELECT Owner FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_1', 'declare @price_1 numeric(18,2)',
    'SELECT QuotaBF1 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_10', 'declare @price_10 numeric(18,2)',
    'SELECT QuotaBF10 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_120', 'declare @price_120 numeric(18,2)',
    'SELECT QuotaBF120 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_15', 'declare @price_15 numeric(18,2)',
    'SELECT QuotaBF15 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_180', 'declare @price_180 numeric(18,2)',
    'SELECT QuotaBF180 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_2', 'declare @price_2 numeric(18,2)',
    'SELECT QuotaBF2 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_3', 'declare @price_3 numeric(18,2)',
    'SELECT QuotaBF3 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_30', 'declare @price_30 numeric(18,2)',
    'SELECT QuotaBF30 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_4', 'declare @price_4 numeric(18,2)',
    'SELECT QuotaBF4 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_5', 'declare @price_5 numeric(18,2)',
    'SELECT QuotaBF5 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_60', 'declare @price_60 numeric(18,2)',
    'SELECT QuotaBF60 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('profit', 'declare @profit numeric(18,2)',
    'SELECT ifnull(sum(NetProfit),0) FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('racecourse', 'declare @racecourse varchar(max)',
    'SELECT Racecourse FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('rating', 'declare @rating int',
    'SELECT ifnull((SELECT Official_Rating FROM tbl_Horses WHERE ID=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('return', 'declare @return numeric(18,2)',
    'SELECT ifnull((SELECT RealReturn FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('runner_tam', 'declare @runner_tam numeric(18,2)',
    'SELECT ifnull((SELECT Total_Amount_Matched FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('runners', 'declare @runners int',
    'SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race=@id_race AND Status<>''REMOVED''');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('score', 'declare @score varchar(max)',
    'SELECT ifnull((SELECT Result FROM tbl_Races WHERE ID=@id_race),''0-0'')');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('seconds_to_the_start', 'declare @seconds_to_the_start int',
    'SELECT CAST(strftime(''%s'', Data) AS INTEGER) - CAST(strftime(''%s'', ''now'') AS INTEGER) FROM tbl_Races WHERE ID=@id_race');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('stall_number', 'declare @stall_number int',
    'SELECT Draw FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('start_price', 'declare @start_price numeric(18,2)',
    'SELECT ifnull((SELECT QuotaBF FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('entry_bet_matched_size', 'declare @entry_bet_matched_size numeric(18,2)',
    'SELECT sum(Size) FROM tbl_Bets WHERE ID_Trade=@id_trade AND nBet=1 AND ifnull(Deleted,0)=0');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('tam', 'declare @tam numeric(18,2)',
    'SELECT ifnull((SELECT TAM FROM tbl_Races WHERE ID=@id_race),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('trade_profit', 'declare @trade_profit numeric(18,2)',
    'SELECT ifnull((SELECT NetProfit FROM tbl_Trades WHERE ID=@id_trade),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('last_unsettled_trade_profit', 'declare @last_unsettled_trade_profit numeric(18,2)',
    'SELECT ifnull((SELECT NetProfit FROM tbl_Trades WHERE ID_Strategy=@id_strategy AND ID_Race=@id_race AND ifnull(Deleted,0)=0 ORDER BY ID DESC LIMIT 1),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('trainer_name', 'declare @trainer_name varchar(max)',
    'SELECT Trainer FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_back_forecast', 'declare @is_back_forecast bit',
    'SELECT CASE WHEN EXISTS (SELECT 1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F3=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data)||substr(strftime(''%Y'',r.Data),3,2)) THEN 1 ELSE 0 END');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('is_lay_forecast', 'declare @is_lay_forecast bit',
    'SELECT CASE WHEN EXISTS (SELECT 1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F4=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data)||substr(strftime(''%Y'',r.Data),3,2)) THEN 1 ELSE 0 END');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('back_forecast_units', 'declare @back_forecast_units int',
    'SELECT ifnull((SELECT length(b.F5)-length(replace(b.F5,''-'',''''))+1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F3=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data)||substr(strftime(''%Y'',r.Data),3,2) ORDER BY b.rowid LIMIT 1),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('lay_forecast_units', 'declare @lay_forecast_units int',
    'SELECT ifnull((SELECT length(b.F5)-length(replace(b.F5,''-'',''''))+1 FROM tbl_ImportBS b JOIN tbl_Races r ON r.ID=@id_race JOIN tbl_Horses h ON h.ID=@id_horse WHERE b.F4=h.Nome AND b.F2=r.Racecourse AND b.F6=strftime(''%d-%m-'',r.Data)||substr(strftime(''%Y'',r.Data),3,2) ORDER BY b.rowid LIMIT 1),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('turned_in_play_enabled', 'declare @turned_in_play_enabled bit',
    'SELECT CASE WHEN ifnull((SELECT turnInPlayEnabled FROM tbl_Races WHERE ID=@id_race),1)=1 THEN 1 ELSE 0 END');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('weight', 'declare @weight int',
    'SELECT CASE WHEN ifnull(fun_GetCfgInt(''weight_in_kilograms''),0)=0 THEN CASE Weight_unit WHEN ''pounds'' THEN Weight WHEN ''kg'' THEN Weight/0.45359237 ELSE 0 END ELSE CASE Weight_unit WHEN ''pounds'' THEN Weight*0.45359237 WHEN ''kg'' THEN Weight ELSE 0 END END FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('worst', 'declare @worst numeric(18,2)',
    'SELECT ifnull((SELECT IpoReturn FROM tbl_Races_Horses_Strategies WHERE ID_Race=@id_race AND ID_Horse=@id_horse AND ID_Strategy=@id_strategy),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('yob', 'declare @yob int',
    'SELECT ifnull((SELECT BirthYear FROM tbl_Horses WHERE ID=@id_horse),0)');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_6', 'declare @price_6 numeric(18,2)',
    'SELECT QuotaBF6 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_7', 'declare @price_7 numeric(18,2)',
    'SELECT QuotaBF7 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_8', 'declare @price_8 numeric(18,2)',
    'SELECT QuotaBF8 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('price_9', 'declare @price_9 numeric(18,2)',
    'SELECT QuotaBF9 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_6', 'declare @position_6 numeric(18,2)',
    'SELECT PositionBF6 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_7', 'declare @position_7 numeric(18,2)',
    'SELECT PositionBF7 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_8', 'declare @position_8 numeric(18,2)',
    'SELECT PositionBF8 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_9', 'declare @position_9 numeric(18,2)',
    'SELECT PositionBF9 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_1', 'declare @position_1 numeric(18,2)',
    'SELECT PositionBF1 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_10', 'declare @position_10 numeric(18,2)',
    'SELECT PositionBF10 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_120', 'declare @position_120 numeric(18,2)',
    'SELECT PositionBF120 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_15', 'declare @position_15 numeric(18,2)',
    'SELECT PositionBF15 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_180', 'declare @position_180 numeric(18,2)',
    'SELECT PositionBF180 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_2', 'declare @position_2 numeric(18,2)',
    'SELECT PositionBF2 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_3', 'declare @position_3 numeric(18,2)',
    'SELECT PositionBF3 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_30', 'declare @position_30 numeric(18,2)',
    'SELECT PositionBF30 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_4', 'declare @position_4 numeric(18,2)',
    'SELECT PositionBF4 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_5', 'declare @position_5 numeric(18,2)',
    'SELECT PositionBF5 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
INSERT INTO tbl_SysVariables (Name, Declaration, Funct) VALUES ('position_60', 'declare @position_60 numeric(18,2)',
    'SELECT PositionBF60 FROM tbl_Races_Horses WHERE ID_Race=@id_race AND ID_Horse=@id_horse');
GO
