console.log("fixture script");
export const answer = 42;
