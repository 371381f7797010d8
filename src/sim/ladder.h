// The exchange's price ladder for odds markets: 350 prices from 1.01 to 1000.
// Prices are handled as tick indexes so that no comparison depends on float equality.
#pragma once

namespace tarvolen::sim {

inline constexpr int kTickCount = 350;

// Price of a tick (0 = 1.01, 349 = 1000).
double tickPrice(int tick);

// The tick whose price equals `price` (to the cent), or -1 when the price is not on the ladder.
int priceTick(double price);

// The highest tick whose price is at or below `price` (0 below 1.01).
int tickAtOrBelow(double price);

// The lowest tick whose price is at or above `price` (349 above 1000).
int tickAtOrAbove(double price);

}  // namespace tarvolen::sim
